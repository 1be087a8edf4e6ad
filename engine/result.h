// How the engine's operations end: entry points give a Result, everything below them a status.
#pragma once

#include <cstdint>

#include "base/nt.h"

// Returns from the calling function on any status but 0. Unlike RETURN_IF_FAILED it also passes on
// kStatusStopped, which has the severity of a success.
#define RETURN_UNLESS_SUCCESS(expression)                                                 \
  do {                                                                                    \
    if (const NTSTATUS checked_status_ = (expression); checked_status_ != STATUS_SUCCESS) \
      return checked_status_;                                                             \
  } while (false)

// Returns from the calling function on any Result but kOk.
#define RETURN_UNLESS_OK(expression)                                                             \
  do {                                                                                           \
    if (const ::engine::Result checked_result_ = (expression); checked_result_ != ::engine::kOk) \
      return checked_result_;                                                                    \
  } while (false)

namespace engine {

// The numbers reach the host unchanged.
enum Result : int32_t {
  kOk = 0,
  kOpenFailed = -2,  // An open, a query or a read of metadata failed.
  kOutOfMemory = -3,
  kStopped = -4,
  kNoPasses = -5,
  kBadArgument = -6,
  kLockRefused = -7,
  kFailed = -9,  // The context's last status says why.
  kNotNtfs = -10,
};

// The progress callback asked to stop. NT_SUCCESS is true for it.
inline constexpr NTSTATUS kStatusStopped = 0x0BADF00D;

// Lets an operation go on after a failure and still end with it.
class FirstFailure {
 public:
  // Hands the status back. A stop is no failure.
  NTSTATUS Note(NTSTATUS status) {
    if (!*this && status != kStatusStopped) status_ = status;
    return status;
  }

  explicit operator bool() const { return status_ != STATUS_SUCCESS; }
  NTSTATUS status() const { return status_; }

 private:
  NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace engine
