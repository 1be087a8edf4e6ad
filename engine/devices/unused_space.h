// How a target list names an unpartitioned region: ";\Device\unused;DEVICE;START;LENGTH;".
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct UnusedSpace {
  std::wstring device;
  uint64_t start = UINT64_MAX;
  uint64_t length = UINT64_MAX;
};

bool IsUnusedSpaceTarget(const wchar_t* text);

// A text that is no such target, is malformed or names a device of MAX_PATH characters or more
// gives no device, and a start and length with all bits set.
UnusedSpace ParseUnusedSpaceTarget(const wchar_t* text);

}  // namespace engine
