#include "src/dll/log/library_log.h"

namespace {

constexpr wchar_t kSource[] = L"KVQXURM";
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\K&V\\K&V Quorvidex\\4";

struct LibraryLog : CLog {
  LibraryLog() {
    SetLevel(kLogError);
    try {
      LoadSettings(nullptr, HKEY_LOCAL_MACHINE, kSettingsKey, 0);
    } catch (...) {
      // The library works without its log.
    }
    LogMessage(*this, kLogAudit, kSource, L"STARTING LOG");
  }
};

}  // namespace

CLog& GetLog() noexcept {
  static LibraryLog log;
  return log;
}

void Log(int level, const wchar_t* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  LogEventV(GetLog(), level, 0, kSource, format, arguments);
  va_end(arguments);
}

LogScope::LogScope(const wchar_t* function, Style style) : function_(function), style_(style) {
  Write(L"->");
}

LogScope::~LogScope() {
  if (function_ != nullptr) Write(L"<-");
}

void LogScope::Write(const wchar_t* arrow) const {
  if (style_ == kPlain) return Log(kLogAudit, L"%s: %s", function_, arrow);
  Log(kLogAudit, style_ == kOuter ? L"%s (id:%d):  %s" : L"%s (id:%d): %s", function_,
      GetCurrentThreadId(), arrow);
}
