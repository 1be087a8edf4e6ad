// The text forms in which a report holds typed values.
#pragma once

#include <utility>

#include "sdk/reports/identifier.h"

namespace script {

// Any other number is written as kUnset is: as no text.
enum class Switch : int32_t { kNo = 0, kYes = 1, kUnset = 2 };

inline CUString ToText(TextRef text) { return CUString{text}; }
inline CUString ToText(basement::Number auto value) { return CUString{value}; }
inline CUString ToText(std::same_as<wchar_t> auto character) { return {&character, 1}; }
CUString ToText(Switch value);
inline CUString ToText(std::same_as<bool> auto value) { return ToText(Switch{value}); }
inline CUString ToText(const TimeRecord& time) { return CUString{time}; }
inline CUString ToText(const TIME_FIELDS& time) { return ToText(TimeRecord::From(time)); }
CUString ToText(const GUID& guid);

// These fail for an empty text, unless they read a text or a switch. After a failure the value is
// zero, or Switch::kUnset.
bool FromText(const CUString& text, CUString* value);
bool FromText(const CUString& text, wchar_t* value);
bool FromText(const CUString& text, Switch* value);
bool FromText(const CUString& text, bool* value);
bool FromText(const CUString& text, TimeRecord* value);
bool FromText(const CUString& text, TIME_FIELDS* value);
bool FromText(const CUString& text, GUID* value);

// The decimal number at the start of a text, behind blanks; 0 when there is none.
struct LeadingNumber {
  explicit LeadingNumber(std::wstring_view text);

  bool negative = false;
  uint64_t magnitude = 0;  // stops at its maximum
};

// A number must fit its type, unless that has 64 bits.
template <basement::Number T>
bool FromText(const CUString& text, T* value) {
  const auto [negative, magnitude] = LeadingNumber{text};
  const auto number = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  const bool fits = sizeof(T) == sizeof number ||
                    (std::in_range<uint32_t>(magnitude) && std::in_range<T>(number));
  *value = fits ? static_cast<T>(number) : T{};
  return fits && !text.IsEmpty();
}

template <typename T>
concept ParameterValue = requires(const T& value) {
  ToText(value);
};

}  // namespace script
