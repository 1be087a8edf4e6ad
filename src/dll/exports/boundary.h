// What every export needs where it meets the host.
#pragma once

#include <string_view>
#include <type_traits>

// Runs the body of an export. An exception stays inside and gives 0 or null.
template <typename Body>
std::invoke_result_t<Body> Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return std::invoke_result_t<Body>();
  }
}

// A terminated copy that the host owns until it hands it back for FreeHostText.
wchar_t* NewHostText(std::wstring_view text);
void FreeHostText(wchar_t* text);
