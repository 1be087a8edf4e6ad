#pragma once

#include <cstring>

#include "sdk/foundation/ustring.h"

namespace basement {

// Mind the results: 0 and false mean success. After a failure the output is zero or empty.
class CGuidGen {
 public:
  static constexpr uint32_t kBareLength = 36;

  static HRESULT Create(GUID* guid);
  static HRESULT CreateString(CUString* text);
  // Writes a new GUID without braces, and a NUL if there is room for it. `length` is the buffer's
  // size in characters and becomes kBareLength.
  static HRESULT CreateStringBuffer(wchar_t* buffer, uint32_t* length);

  // With braces, 38 characters.
  static bool ToString(const GUID& guid, CUString* text);
  // With or without braces.
  static bool FromString(TextRef text, GUID* guid);
};

// Orders GUIDs by their bytes.
struct CompareGuidKey {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

}  // namespace basement
