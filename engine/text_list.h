#pragma once

#include <string_view>

#include "engine/array.h"

namespace engine {

// An array that owns copies of UTF-16 texts, such as a target list.
class TextList : public kvsdk::array {
 public:
  TextList();

  void AppendCopy(std::wstring_view text);
};

// An element of a list of texts. Empty for a null element and beyond the end.
const wchar_t* TextAt(const kvsdk::array& list, int32_t index);

}  // namespace engine
