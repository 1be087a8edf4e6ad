// Formatting and comparing UTF-16 text.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "base/nt.h"

namespace base {

// Formats as Windows does: %s takes a wide text, %S a narrow one, %I64u a 64-bit number.
// The result is never cut.
std::wstring Format(const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list arguments);

// Case is ignored as the file systems and the registry ignore it, whatever the locale.
std::wstring ToUpper(std::wstring_view text);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix);
bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix);

// The pieces between the separators, without the empty ones.
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator);

// The longest text that the native interface takes, in characters.
inline constexpr size_t kMaxNtTextLength = 32767;

// Points a counted string at the text. STATUS_NAME_TOO_LONG when its length cannot be counted.
[[nodiscard]] NTSTATUS ToUnicodeString(std::wstring_view text, UNICODE_STRING* counted);

inline std::wstring_view ToView(const UNICODE_STRING& counted) {
  return {counted.Buffer, counted.Length / sizeof(wchar_t)};
}

// The attributes that open a path without regard to case. Must not outlive the path.
class ObjectName {
 public:
  explicit ObjectName(std::wstring_view path, HANDLE root = nullptr);
  ObjectName(const ObjectName&) = delete;
  ObjectName& operator=(const ObjectName&) = delete;

  // A failure when the path is too long; get() is then null, which every native call refuses.
  NTSTATUS status() const { return status_; }
  OBJECT_ATTRIBUTES* get() { return NT_SUCCESS(status_) ? &attributes_ : nullptr; }

 private:
  UNICODE_STRING name_{};
  OBJECT_ATTRIBUTES attributes_{};
  NTSTATUS status_;
};

}  // namespace base
