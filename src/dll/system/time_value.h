#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "base/nt.h"

class TimeSpan {
 public:
  constexpr explicit TimeSpan(int64_t seconds = 0) : seconds_(seconds) {}
  constexpr TimeSpan(int64_t days, int hours, int minutes, int seconds)
      : seconds_(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  int64_t total_seconds() const { return seconds_; }
  int64_t total_minutes() const { return seconds_ / 60; }
  int64_t total_hours() const { return total_minutes() / 60; }
  int64_t days() const { return total_hours() / 24; }
  int hours() const { return static_cast<int>(total_hours() % 24); }
  int minutes() const { return static_cast<int>(total_minutes() % 60); }
  int seconds() const { return static_cast<int>(seconds_ % 60); }

  TimeSpan operator+(TimeSpan other) const { return TimeSpan{seconds_ + other.seconds_}; }
  TimeSpan operator-(TimeSpan other) const { return TimeSpan{seconds_ - other.seconds_}; }
  auto operator<=>(const TimeSpan&) const = default;

 private:
  int64_t seconds_;
};

// Whole seconds since 1970. All calendar fields are UTC; fields that name no date give 1970.
class TimeValue {
 public:
  constexpr explicit TimeValue(int64_t seconds = 0) : seconds_(seconds) {}
  TimeValue(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second);
  explicit TimeValue(const SYSTEMTIME& time);
  explicit TimeValue(const FILETIME& time);
  static TimeValue FromFatTime(WORD date, WORD time);
  static TimeValue Now();

  int64_t seconds_since_1970() const { return seconds_; }
  SYSTEMTIME ToSystemTime() const;
  FILETIME ToFileTime() const;

  int year() const { return ToSystemTime().wYear; }
  int month() const { return ToSystemTime().wMonth; }
  int day() const { return ToSystemTime().wDay; }
  int hour() const { return ToSystemTime().wHour; }
  int minute() const { return ToSystemTime().wMinute; }
  int second() const { return ToSystemTime().wSecond; }
  int weekday() const { return ToSystemTime().wDayOfWeek; }  // Sunday is 0.

  // The pattern is that of wcsftime. Empty when the result has more than 128 characters.
  std::wstring Format(const wchar_t* pattern) const;

  TimeValue operator+(TimeSpan span) const { return TimeValue{seconds_ + span.total_seconds()}; }
  TimeValue operator-(TimeSpan span) const { return TimeValue{seconds_ - span.total_seconds()}; }
  TimeSpan operator-(TimeValue other) const { return TimeSpan{seconds_ - other.seconds_}; }
  auto operator<=>(const TimeValue&) const = default;

 private:
  int64_t seconds_;
};

// The present moment as "20081231235959": UTC, plus the daylight saving that is in effect here.
std::wstring FormatTimeStamp();

// The moment on the clock of this machine's time zone.
SYSTEMTIME ToLocalTime(const FILETIME& utc);
