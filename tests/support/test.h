// What every test file includes. Assert on the main thread only.
#pragma once

#include <doctest/doctest.h>

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/nt.h"

namespace test {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(base::ByteSpan bytes);

inline base::ByteSpan AsBytes(std::string_view text) {
  return base::AsBytes(text.data(), text.size());
}

}  // namespace test

template <>
struct doctest::StringMaker<std::wstring> {
  static String convert(const std::wstring& text) { return test::ToUtf8(text).c_str(); }
};

template <>
struct doctest::StringMaker<std::wstring_view> {
  static String convert(std::wstring_view text) { return test::ToUtf8(text).c_str(); }
};
