#pragma once

#include <string>
#include <vector>

#include "sdk/foundation/communication.h"
#include "sdk/storage/native/storage_codes.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace test {

// The host's end of the library's messages, from a fresh start: no error and no cancellation.
class Listener : basement::CCommunicate {
 public:
  using Lines = std::vector<std::wstring>;

  Listener();
  ~Listener() override;

  // The texts traced under a code. For a status message with a value: "<value> <text>".
  Lines Traced(int32_t code) const;

  int32_t answer = 1;
  Lines questions;

 private:
  int32_t Status(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const wchar_t*) override {
    return 0;
  }
  int32_t Callback(int32_t code, const wchar_t* question, wchar_t*, uint32_t*) override;
};

bool LastErrorIs(storage::SourceFile file, int32_t code);

}  // namespace test

template <>
struct doctest::StringMaker<test::Listener::Lines> {
  static String convert(const test::Listener::Lines& lines) {
    std::wstring all;
    for (const std::wstring& line : lines) all += L'[' + line + L']';
    return test::ToUtf8(all).c_str();
  }
};
