// The one log of the library.
#pragma once

#include "src/dll/log/log.h"

// Set up from the registry on first use.
CLog& GetLog() noexcept;

// Writes a line under the library's own source name; see LogMessage.
void Log(int level, const wchar_t* format, ...) noexcept;

// Logs the entry into a function at once, and the exit when the scope is left.
class LogScope {
 public:
  enum Style {
    kOuter,  // "Name (id:7):  ->", for exports and the top methods of jobs.
    kInner,  // "Name (id:7): ->"
    kPlain,  // "Name: ->"
  };

  explicit LogScope(const wchar_t* function, Style style = kInner);
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  ~LogScope();

  // Leaves the exit line out.
  void Dismiss() { function_ = nullptr; }

 private:
  void Write(const wchar_t* arrow) const;

  const wchar_t* function_;
  Style style_;
};

// The words in which the log gives a job's arguments.
inline const wchar_t* YesOrNo(bool yes) { return yes ? L"Ja" : L"Nein"; }
inline const wchar_t* ValidOrNot(bool valid) { return valid ? L"gültig" : L"ungültig"; }
