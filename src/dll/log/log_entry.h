#pragma once

#include <cstdint>
#include <string>

#include "base/nt.h"

enum LogLevel : int {
  kLogOff = 0,
  kLogCritical = 1,
  kLogError = 2,
  kLogWarning = 3,
  kLogInfo = 4,
  kLogAudit = 5,     // Entry and exit lines, and settings.
  kLogProgress = 6,  // The progress line of a job.
  kLogDetail = 9,    // One line for each file or list entry.
  kLogAlways = 15,   // Passes every filter.
};

// Three letters, as "ERR".
const wchar_t* LogLevelName(int level);

struct LogEntry {
  static constexpr size_t kMaxSourceLength = 20;
  static constexpr size_t kMaxTextLength = 4096;
  static constexpr uint32_t kDamageMarker = 0x200000;

  uint32_t flags = 0;
  int level = kLogOff;
  FILETIME time = {};  // UTC
  std::wstring source = {};
  std::wstring text = {};
  std::wstring extra = {};
};

// "31.12.2008 23:59:59:999 ERR: SOURCE:text", in local time.
std::wstring FormatLogLine(const LogEntry& entry);
