#include "sdk/foundation/templates.h"

#include <algorithm>
#include <iterator>

#include "sdk/foundation/local_time.h"

namespace basement {
namespace {

constexpr std::wstring_view kOpening = L"$TEMPL:(";
constexpr std::wstring_view kClosing = L")";
constexpr std::wstring_view kBackslash = L"\\";
constexpr wchar_t kDefaultPathPlaceholder[] = L"$TEMPL:(DefaultPath)";

struct TimePlaceholder {
  const wchar_t* name;
  SHORT TIME_FIELDS::*field;
  uint16_t width;
};
constexpr TimePlaceholder kTimePlaceholders[] = {
    {L"Year", &TIME_FIELDS::Year, 4},     {L"Month", &TIME_FIELDS::Month, 2},
    {L"Day", &TIME_FIELDS::Day, 2},       {L"Hour", &TIME_FIELDS::Hour, 2},
    {L"Minute", &TIME_FIELDS::Minute, 2}, {L"Second", &TIME_FIELDS::Second, 2},
};

bool MentionsTime(const CUString& text) {
  return std::ranges::any_of(kTimePlaceholders, [&](const TimePlaceholder& placeholder) {
    return text.ContainsNoCase(placeholder.name);
  });
}

NTSTATUS ExpandTime(CUString* text) {
  TIME_FIELDS now;
  RETURN_IF_FAILED(QueryLocalTime(&now));
  for (const auto& [name, field, width] : kTimePlaceholders) {
    CUString::ReplaceTemplateNumber(text, name, now.*field, width, Padding::kZeros);
  }
  return STATUS_SUCCESS;
}

NTSTATUS ExpandName(CUString* text, const wchar_t* name, BOOL(WINAPI* query)(LPWSTR, LPDWORD)) {
  if (!text->ContainsNoCase(name)) return STATUS_SUCCESS;
  wchar_t value[512];
  DWORD size = std::size(value);
  if (!query(value, &size)) return STATUS_UNSUCCESSFUL;
  CUString::ReplaceTemplate(text, name, value);
  return STATUS_SUCCESS;
}

bool BackslashFollowsDefaultPath(const CUString& text) {
  const int index = text.IndexOf(kDefaultPathPlaceholder);
  return index != CUString::kNotFound &&
         text.view().substr(index + std::size(kDefaultPathPlaceholder) - 1).starts_with(kBackslash);
}

NTSTATUS ExpandDefaultPath(CUString* text, TextRef default_path) {
  if (!text->ContainsNoCase(L"DefaultPath")) return STATUS_SUCCESS;
  CUString path =
      default_path.missing() ? GetEnvironmentString(kDefaultPathVariable) : CUString{default_path};
  // A path that names itself would grow for ever.
  if (path.IsEmpty() || path.ContainsNoCase(kDefaultPathPlaceholder)) return STATUS_UNSUCCESSFUL;

  const bool ends_with_backslash = path.view().ends_with(kBackslash);
  const bool backslash_follows = BackslashFollowsDefaultPath(*text);
  if (ends_with_backslash && backslash_follows) path.ReplaceAt(L"", path.GetLength() - 1);
  if (!ends_with_backslash && !backslash_follows) path += kBackslash;
  CUString::ReplaceTemplate(text, kDefaultPathPlaceholder, path);
  return STATUS_SUCCESS;
}

CUString WithPieceReplaced(const CUString& text, size_t start, size_t end, TextRef value) {
  CUString result{text.view().substr(0, start)};
  return result.AppendText(value).AppendText(text.view().substr(end));
}

}  // namespace

void CUString::ReplaceTemplate(CUString* text, TextRef name, TextRef value) {
  CUString placeholder{name};
  if (!placeholder.StartsWithNoCase(kOpening)) placeholder.PrependText(kOpening);
  if (!placeholder.Contains(kClosing)) placeholder += kClosing;
  const int index = text ? text->FindNoCase(placeholder) : kNotFound;
  if (index != kNotFound) text->Splice(index, placeholder.GetLength(), value);
}

void CUString::ReplaceTemplateNumber(CUString* text, TextRef name, uint32_t value, uint16_t width,
                                     Padding padding) {
  ReplaceTemplate(text, name, CUString{}.FormatNumber(value, width, padding, Radix::kDecimal));
}

CUString GetEnvironmentString(TextRef name) {
  const CUString terminated_name{name};
  const DWORD size = GetEnvironmentVariableW(terminated_name.c_str(), nullptr, 0);
  CUString buffer;
  if (size == 0 || !buffer.SetSize(size)) return {};
  const DWORD length = GetEnvironmentVariableW(terminated_name.c_str(), buffer.data(), size + 1);
  return length <= size ? CUString{buffer.c_str(), length} : CUString{};
}

CUString ExpandEnvTemplate(const CUString& text) {
  const int start = text.FindNoCase(kEnvironmentPlaceholder);
  const int closing = text.Find(kClosing, start);
  if (closing == CUString::kNotFound) return text;
  const size_t name_start = start + std::size(kEnvironmentPlaceholder) - 1;
  const CUString value = GetEnvironmentString(text.view().substr(name_start, closing - name_start));
  return value.IsEmpty() ? text : WithPieceReplaced(text, start, closing + 1, value);
}

NTSTATUS ExpandTextTemplate(CUString* text, TextRef default_path) {
  if (!text || text->IsEmpty()) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  // Each round replaces the first placeholder of every name.
  for (int position = text->IndexOf(kOpening); position != CUString::kNotFound;
       position = text->Find(kOpening, position + 1)) {
    if (MentionsTime(*text)) status = ExpandTime(text);
    if (status == STATUS_SUCCESS) status = ExpandName(text, L"ComputerName", GetComputerNameW);
    if (status == STATUS_SUCCESS) status = ExpandName(text, L"UserName", GetUserNameW);
    if (status == STATUS_SUCCESS) status = ExpandDefaultPath(text, default_path);
  }
  return status;
}

}  // namespace basement
