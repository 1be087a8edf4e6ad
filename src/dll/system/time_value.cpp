#include "src/dll/system/time_value.h"

#include <bit>
#include <ctime>
#include <cwchar>

namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

TimeSpan DaylightSavingInEffect() {
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_DAYLIGHT) return TimeSpan{};
  return {0, 0, zone.StandardBias - zone.DaylightBias, 0};
}

}  // namespace

TimeValue::TimeValue(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
    : TimeValue(SYSTEMTIME{year, month, 0, day, hour, minute, second, 0}) {}

TimeValue::TimeValue(const SYSTEMTIME& time) : TimeValue() {
  if (FILETIME ticks; SystemTimeToFileTime(&time, &ticks)) *this = TimeValue{ticks};
}

TimeValue::TimeValue(const FILETIME& time)
    : seconds_(static_cast<int64_t>(std::bit_cast<uint64_t>(time) / kTicksPerSecond) -
               kSecondsFrom1601To1970) {}

TimeValue TimeValue::FromFatTime(WORD date, WORD time) {
  FILETIME ticks;
  return DosDateTimeToFileTime(date, time, &ticks) ? TimeValue{ticks} : TimeValue{};
}

TimeValue TimeValue::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TimeValue{now};
}

SYSTEMTIME TimeValue::ToSystemTime() const {
  const FILETIME ticks = ToFileTime();
  SYSTEMTIME time{};
  FileTimeToSystemTime(&ticks, &time);
  return time;
}

FILETIME TimeValue::ToFileTime() const {
  return std::bit_cast<FILETIME>((static_cast<uint64_t>(seconds_) + kSecondsFrom1601To1970) *
                                 kTicksPerSecond);
}

std::wstring TimeValue::Format(const wchar_t* pattern) const {
  constexpr size_t kMaxLength = 128;
  constexpr int kFirstYearOfTm = 1900;
  const SYSTEMTIME time = ToSystemTime();
  const tm fields{
      .tm_sec = time.wSecond,
      .tm_min = time.wMinute,
      .tm_hour = time.wHour,
      .tm_mday = time.wDay,
      .tm_mon = time.wMonth - 1,
      .tm_year = time.wYear - kFirstYearOfTm,
      .tm_wday = time.wDayOfWeek,
      .tm_yday = static_cast<int>((*this - TimeValue{time.wYear, 1, 1, 0, 0, 0}).days()),
      .tm_isdst = 0};
  wchar_t text[kMaxLength + 1];
  return {text, wcsftime(text, std::size(text), pattern, &fields)};
}

std::wstring FormatTimeStamp() {
  return (TimeValue::Now() + DaylightSavingInEffect()).Format(L"%Y%m%d%H%M%S");
}

SYSTEMTIME ToLocalTime(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME time{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &time);
  return time;
}
