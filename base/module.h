#pragma once

#include <iterator>

#include "base/handle.h"

namespace base {

// A further reference to the module that holds this code: it stays loaded as long as that lives.
// The result is false when the module's path cannot be had.
inline UniqueModule ReferenceOwnModule() {
  static const char kInModule = 0;
  MEMORY_BASIC_INFORMATION memory{};
  if (VirtualQuery(&kInModule, &memory, sizeof memory) == 0) return {};
  wchar_t path[2 * MAX_PATH];
  const DWORD length =
      GetModuleFileNameW(static_cast<HMODULE>(memory.AllocationBase), path, std::size(path));
  if (length == 0 || length >= std::size(path)) return {};
  return UniqueModule{LoadLibraryW(path)};
}

}  // namespace base
