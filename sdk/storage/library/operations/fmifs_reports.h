// What FMIFS.DLL, the system's library for formatting and checking volumes, tells its caller.
#pragma once

#include <cstdint>

#include "base/nt.h"

namespace storage {

// With what the argument of the callback points to.
enum class FmifsCommand : uint32_t {
  kProgress = 0,  // a 32-bit percentage
  kFormatReport = 1,
  kAccessDenied = 6,
  kWriteProtected = 7,
  kCannotLock = 8,
  kDone = 11,    // a BOOLEAN, true after a success
  kOutput = 14,  // an FmifsOutput
  kHiddenStatus = 15,
  kClusterSizeTooSmall = 16,
};

struct FmifsOutput {
  uint32_t line_count;
  const char* text;
};

// Runs on the thread that called the library. FALSE asks it to stop.
using FmifsCallback = BOOL WINAPI(FmifsCommand command, uint32_t action, void* argument);

}  // namespace storage
