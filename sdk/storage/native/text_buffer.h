// Texts in buffers of a fixed size.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace windows_system {

// Up to the terminator or the end of the buffer.
inline std::wstring_view TextIn(std::span<const wchar_t> buffer) {
  return {buffer.begin(), std::ranges::find(buffer, L'\0')};
}

// False, with nothing written, when the text and its terminator do not fit.
inline bool StoreText(std::wstring_view text, std::span<wchar_t> buffer) {
  if (text.size() >= buffer.size()) return false;
  *std::ranges::copy(text, buffer.begin()).out = L'\0';
  return true;
}

}  // namespace windows_system
