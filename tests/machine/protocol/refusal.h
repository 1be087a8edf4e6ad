#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

namespace machine {

// Ends a request with an NT status. Thrown at a test, it fails the test.
class Refusal : public std::exception {
 public:
  explicit Refusal(int32_t status) : status_(status) {
    std::snprintf(text_, sizeof text_, "refused with status %08X", static_cast<unsigned>(status));
  }

  int32_t status() const { return status_; }
  const char* what() const noexcept override { return text_; }

 private:
  int32_t status_;
  char text_[32];
};

}  // namespace machine
