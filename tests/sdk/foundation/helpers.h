// For tests of the foundation library and of what stands on it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/event.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/interface_base.h"
#include "tests/support/test.h"

template <>
struct doctest::StringMaker<basement::CUString> {
  static String convert(const basement::CUString& text) { return test::ToUtf8(text).c_str(); }
};

template <>
struct doctest::StringMaker<std::vector<std::wstring>> {
  static String convert(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += "\n'" + test::ToUtf8(line) + "'";
    return text.c_str();
  }
};

namespace test {

using Lines = std::vector<std::wstring>;

inline basement::CCommuncation& Channel() { return basement::CCommuncation::Instance(); }

// Starts tracing afresh: no error, no cancellation, no open scope, and only the two closed media.
struct FreshTrace {
  FreshTrace() {
    Channel().WaitForDelivery();
    basement::BeginOperation();
    Channel().GetPublisher().Shutdown();
    const basement::CPublisher starter;
  }
};

// Keeps the status messages that arrive while it lives.
class Receiver : public basement::CCommunicate {
 public:
  struct Message {
    int32_t code;
    int32_t value;
    std::wstring text;
    bool operator==(const Message&) const = default;
  };
  using Messages = std::vector<Message>;

  // `react` runs on the delivery thread and gives the answer.
  explicit Receiver(std::function<int32_t(const Message&)> react = {}) : react_(std::move(react)) {
    Channel().AddReceiver(this);
  }
  ~Receiver() override { Channel().RemoveReceiver(this); }

  Messages Take() {
    Channel().WaitForDelivery();
    return std::exchange(messages_, {});
  }

  int32_t Status(int32_t code, int32_t value, int32_t, int32_t, int32_t, int32_t,
                 const wchar_t* text) override {
    messages_.push_back({code, value, text});
    return react_ ? react_(messages_.back()) : 0;
  }

  // Answers every question with its code.
  int32_t Callback(int32_t code, const wchar_t*, wchar_t*, uint32_t*) override { return code; }

 private:
  const std::function<int32_t(const Message&)> react_;
  Messages messages_;
};

// The least that a service must be.
class Service : public basement::CInterfaceBaseImpl {
 public:
  Service() : CInterfaceBaseImpl(basement::kStorageInterface) {}

  NTSTATUS ClearReport() override { return STATUS_SUCCESS; }
  NTSTATUS EnableReport(bool) override { return STATUS_SUCCESS; }
  NTSTATUS Initialize(const basement::CInterfaceParameter*) override { return STATUS_SUCCESS; }
  NTSTATUS Deinitialize() override { return STATUS_SUCCESS; }
  void Receive(uint32_t) override {}
};

// The lines of a log file of the system library, with "[time]" in place of each time stamp.
inline Lines ReadLog(const char* path) {
  Channel().WaitForDelivery();
  std::wstring text(std::filesystem::file_size(path) / sizeof(wchar_t), L'\0');
  std::ifstream{path, std::ios::binary}.read(reinterpret_cast<char*>(text.data()),
                                             text.size() * sizeof(wchar_t));
  REQUIRE(text.starts_with(L'\uFEFF'));
  constexpr size_t kStampDigits = 14;
  Lines lines;
  for (size_t start = 1, end = 0; start < text.size(); start = end + 2) {
    end = text.find(L"\r\n", start);
    REQUIRE(end != text.npos);
    std::wstring line = text.substr(start, end - start);
    REQUIRE(line.find_first_not_of(L"0123456789", 1) == kStampDigits + 1);
    lines.push_back(line.replace(1, kStampDigits, L"time"));
  }
  return lines;
}

}  // namespace test
