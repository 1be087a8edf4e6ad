// The ways to format a message for a log.
#include "base/scope_exit.h"
#include "base/text.h"
#include "src/dll/log/log.h"

namespace {

constexpr size_t kMaxMessageLength = 12287;
constexpr size_t kMaxResourceMessageLength = 12289;

template <typename MakeText>
void WriteIfWanted(CLog& log, int level, DWORD event_id, const wchar_t* source,
                   MakeText make_text) noexcept {
  if (!log.Passes(level)) return;
  const base::ScopeExit keep_error{[error = GetLastError()] { SetLastError(error); }};
  try {
    log.Write(level, event_id, source ? source : L"", 0, make_text().c_str(), nullptr, nullptr);
  } catch (...) {
    // Short of memory, the message is lost and the work goes on.
  }
}

std::wstring FormatResource(HMODULE module, UINT id, va_list* arguments) {
  std::wstring format(kMaxResourceMessageLength + 1, L'\0');
  if (LoadStringW(module, id, format.data(), format.size()) == 0) {
    MessageBoxW(nullptr, base::Format(L"MAKESTRRESOURCE called with wrong ID: %lu", id).c_str(),
                L"INTERNAL ERROR", MB_OK);
    return {};
  }
  base::UniqueLocal<wchar_t> text;
  const size_t length =
      FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format.c_str(), 0,
                     0, reinterpret_cast<wchar_t*>(text.put()), 0, arguments);
  return text ? std::wstring{text.get(), std::min(length, kMaxResourceMessageLength)} : L"";
}

}  // namespace

void LogEventV(CLog& log, int level, DWORD event_id, const wchar_t* source, const wchar_t* format,
               va_list arguments) noexcept {
  WriteIfWanted(log, level, event_id, source,
                [&] { return base::FormatV(format, arguments).substr(0, kMaxMessageLength); });
}

void LogMessage(CLog& log, int level, const wchar_t* source, const wchar_t* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  LogEventV(log, level, 0, source, format, arguments);
  va_end(arguments);
}

void LogEvent(CLog& log, int level, DWORD event_id, const wchar_t* source, const wchar_t* format,
              ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  LogEventV(log, level, event_id, source, format, arguments);
  va_end(arguments);
}

void LogResourceMessage(CLog& log, int level, const wchar_t* source, UINT string_id, ...) noexcept {
  va_list arguments;
  va_start(arguments, string_id);
  WriteIfWanted(log, level, 0, source,
                [&] { return FormatResource(log.resource_module(), string_id, &arguments); });
  va_end(arguments);
}
