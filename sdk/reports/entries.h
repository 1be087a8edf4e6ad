// The errors and the advice of a report.
#pragma once

#include "sdk/reports/identifier.h"

namespace script {

// A time argument, in either form.
struct EntryTime : TimeRecord {
  EntryTime(const TimeRecord& time = {}) : TimeRecord(time) {}
  EntryTime(const SYSTEMTIME& time) : TimeRecord(From(time)) {}
};

// What commands, advice and errors have in common: a text and the time at which it arose.
class ReportEntry : public Identifiable {
 public:
  const CUString& GetText() const { return text_; }
  bool HasText() const { return !text_.IsEmpty(); }
  void SetText(TextRef text) { text_.SetText(text); }

  const TimeRecord& GetTime() const { return time_; }
  CUString GetTimeText() const { return CUString{time_}; }
  void SetTime(const EntryTime& time) { time_ = time; }

 protected:
  ReportEntry() = default;
  ReportEntry(TextRef text, const EntryTime& time) : text_(text), time_(time) {}

 private:
  CUString text_;
  TimeRecord time_;
};

// Its text is that of a basement::ErrorInformation.
class CScriptReportError : public ReportEntry {
 public:
  CScriptReportError() = default;
  CScriptReportError(TextRef text, const EntryTime& time) : ReportEntry(text, time) {}

  void Set(const CUString& text, const EntryTime& time);
  // A null text keeps the present one.
  void Set(const wchar_t* text, const EntryTime& time);
  void Clear() { *this = {}; }
};

// A notice that belongs to a command: a status code, in decimal, with its text and value.
class CScriptAdvice : public ReportEntry {
 public:
  explicit CScriptAdvice(TextRef code, const EntryTime& time = {})
      : CScriptAdvice(code, {}, time, {}) {}
  CScriptAdvice(TextRef code, TextRef text, const EntryTime& time, TextRef third_text)
      : CScriptAdvice(code, text, 0, time, third_text) {}
  CScriptAdvice(TextRef code, TextRef text, int32_t value, const EntryTime& time,
                TextRef third_text)
      : ReportEntry(text, time), code_(code), value_(value), third_text_(third_text) {}

  const CUString& GetCode() const { return code_; }
  int32_t GetValue() const { return value_; }
  bool HasValue() const { return value_ != 0; }
  const CUString& GetThirdText() const { return third_text_; }

  void Set(TextRef code, const EntryTime& time);
  void Set(TextRef code, TextRef text, TextRef third_text);
  void SetThirdText(TextRef text) { third_text_.SetText(text); }
  void Clear(bool code_too) { *this = CScriptAdvice{code_too ? TextRef{} : TextRef{code_}}; }

 private:
  CUString code_;
  int32_t value_;
  CUString third_text_;
};

}  // namespace script
