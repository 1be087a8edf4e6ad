#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "base/scope_exit.h"

namespace base {

std::wstring Format(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const ScopeExit end{[&] { va_end(arguments); }};
  return FormatV(format, arguments);
}

std::wstring FormatV(const wchar_t* format, va_list arguments) {
  // The runtime of Windows 2000 cannot measure a text beforehand, and it answers a bad format as it
  // answers a full buffer. The limit keeps such a format from taking all memory.
  constexpr size_t kLimit = 16 * 1024 * 1024;
  for (size_t capacity = 256; capacity <= kLimit; capacity *= 4) {
    std::wstring text(capacity, L'\0');
    va_list copy;
    va_copy(copy, arguments);
    const int length = _vsnwprintf(text.data(), capacity, format, copy);
    va_end(copy);
    if (length >= 0) {
      text.resize(length);
      return text;
    }
  }
  throw std::length_error("text cannot be formatted");
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring upper{text};
  for (wchar_t& character : upper) character = RtlUpcaseUnicodeChar(character);
  return upper;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return x == y || RtlUpcaseUnicodeChar(x) == RtlUpcaseUnicodeChar(y);
  });
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
  return EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

NTSTATUS ToUnicodeString(std::wstring_view text, UNICODE_STRING* counted) {
  if (text.size() > kMaxNtTextLength) return STATUS_NAME_TOO_LONG;
  counted->Length = counted->MaximumLength = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  counted->Buffer = const_cast<wchar_t*>(text.data());
  return STATUS_SUCCESS;
}

ObjectName::ObjectName(std::wstring_view path, HANDLE root)
    : status_(ToUnicodeString(path, &name_)) {
  attributes_.Length = sizeof attributes_;
  attributes_.RootDirectory = root;
  attributes_.ObjectName = &name_;
  attributes_.Attributes = OBJ_CASE_INSENSITIVE;
}

}  // namespace base
