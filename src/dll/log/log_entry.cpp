#include "src/dll/log/log_entry.h"

#include <algorithm>

#include "base/text.h"
#include "src/dll/system/time_value.h"

const wchar_t* LogLevelName(int level) {
  static constexpr const wchar_t* kNames[] = {
      L"off", L"CRI", L"ERR", L"WAR", L"INF", L"AUD", L"DB1", L"DB2", L"DB3", L"DB4", L"RS1",
      L"RS2", L"RS3", L"RS4", L"RS5", L"ALW", L"RS6", L"RS7", L"RS8", L"RS9", L"RSA", L"TRM"};
  return kNames[std::min<size_t>(level, std::size(kNames) - 1)];
}

std::wstring FormatLogLine(const LogEntry& entry) {
  const SYSTEMTIME time = ToLocalTime(entry.time);
  const std::wstring stamp =
      base::Format(L"%02lu.%02lu.%04lu %02lu:%02lu:%02lu:%03lu", time.wDay, time.wMonth, time.wYear,
                   time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
  return base::Format(L"%-20s %s: %s%s", stamp.c_str(), LogLevelName(entry.level),
                      entry.source.c_str(), entry.source.empty() ? L"" : L":")
      .append(entry.text, 0, LogEntry::kMaxTextLength);
}
