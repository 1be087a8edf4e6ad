#include "sdk/reports/value_text.h"

#include <algorithm>

#include "sdk/foundation/guid.h"

namespace script {
namespace {

constexpr wchar_t kYes[] = L"YES";
constexpr wchar_t kNo[] = L"NO";

}  // namespace

CUString ToText(Switch value) {
  if (value == Switch::kYes) return kYes;
  return value == Switch::kNo ? kNo : CUString{};
}

CUString ToText(const GUID& guid) {
  CUString text;
  basement::CGuidGen::ToString(guid, &text);
  return text;
}

bool FromText(const CUString& text, CUString* value) {
  *value = text;
  return true;
}

bool FromText(const CUString& text, wchar_t* value) {
  *value = text.c_str()[0];
  return !text.IsEmpty();
}

bool FromText(const CUString& text, Switch* value) {
  *value = Switch::kUnset;
  if (text.EqualsNoCase(kYes) || text.EqualsNoCase(L"TRUE")) *value = Switch::kYes;
  if (text.EqualsNoCase(kNo) || text.EqualsNoCase(L"FALSE")) *value = Switch::kNo;
  return *value != Switch::kUnset || text.IsEmpty();
}

bool FromText(const CUString& text, bool* value) {
  Switch state;
  FromText(text, &state);
  *value = state == Switch::kYes;
  return state != Switch::kUnset;
}

bool FromText(const CUString& text, TimeRecord* value) { return text.ParseIsoTime(value); }

bool FromText(const CUString& text, TIME_FIELDS* value) {
  TimeRecord time;
  const bool parsed = text.ParseIsoTime(&time);
  *value = {};
  value->Year = static_cast<SHORT>(time.year);
  value->Month = static_cast<SHORT>(time.month);
  value->Day = static_cast<SHORT>(time.day);
  value->Hour = static_cast<SHORT>(time.hour);
  value->Minute = static_cast<SHORT>(time.minute);
  value->Second = static_cast<SHORT>(time.second);
  return parsed;
}

bool FromText(const CUString& text, GUID* value) {
  return !basement::CGuidGen::FromString(text, value);
}

LeadingNumber::LeadingNumber(std::wstring_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(L" \t"), text.size()));
  negative = text.starts_with(L'-');
  if (negative || text.starts_with(L'+')) text.remove_prefix(1);
  for (const wchar_t character : text.substr(0, text.find_first_not_of(L"0123456789"))) {
    const unsigned digit = character - L'0';
    magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
  }
}

}  // namespace script
