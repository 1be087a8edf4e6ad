// The numbers that all modules of the system library share. Modules add error and message codes of
// their own, so these are plain integers.
#pragma once

#include <cstdint>

#include "base/nt.h"

namespace basement {

// The library's own status values.
struct SdkStatus {
  static constexpr NTSTATUS kNotOpen = static_cast<NTSTATUS>(0xE0040001);  // or not loaded
  static constexpr NTSTATUS kLockedByOther = static_cast<NTSTATUS>(0xE0040002);
  static constexpr NTSTATUS kLockedByCaller = static_cast<NTSTATUS>(0xE0040003);
};

struct ModuleId {
  static constexpr uint16_t kFoundation = 1;
  static constexpr uint16_t kCompression = 3;
  static constexpr uint16_t kEncryption = 4;
  static constexpr uint16_t kStorage = 5;  // with the native objects and the dynamic-disk handlers
  static constexpr uint16_t kReports = 9;
  static constexpr uint16_t kCredentials = 17;
};

struct ErrorCode {
  static constexpr int32_t kSystemCallFailed = 101;
  static constexpr int32_t kOutOfMemory = 102;
  static constexpr int32_t kInvalidParameter = 103;
  static constexpr int32_t kAborted = 105;
  static constexpr int32_t kNotAvailable = 106;  // also: not initialised, not open
  static constexpr int32_t kServiceCallFailed = 109;
};

struct MessageCode {
  static constexpr int32_t kWaitProgress = 1002;
  static constexpr int32_t kMethodEntered = 1003;
  static constexpr int32_t kMethodResult = 1004;
  static constexpr int32_t kTextLine = 1501;
  static constexpr int32_t kProductVersion = 101001;
  static constexpr int32_t kError = 101002;
  static constexpr int32_t kSystemVersion = 101003;
  static constexpr int32_t kResult = 101004;
  static constexpr int32_t kQuestionNotAnswered = 101005;
};

// An urgent status message overtakes the others and is traced as well.
constexpr bool IsUrgent(int32_t message_code) { return message_code % 1000 > 500; }

// Stands for a value or an index that a status message does not have.
inline constexpr int32_t kNoValue = -1;

// The smaller, the more important.
struct TraceLevel {
  static constexpr int32_t kError = 1;
  static constexpr int32_t kOperation = 3;
  static constexpr int32_t kDetail = 4;
};

enum class MediumId : uint32_t { kLogFile = 0x11, kEventLog = 0x12, kReport = 32 };

}  // namespace basement
