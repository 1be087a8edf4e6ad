#include "sdk/reports/entries.h"

namespace script {

void CScriptReportError::Set(const CUString& text, const EntryTime& time) {
  SetText(text);
  SetTime(time);
}

void CScriptReportError::Set(const wchar_t* text, const EntryTime& time) {
  Set(text ? CUString{text} : GetText(), time);
}

void CScriptAdvice::Set(TextRef code, const EntryTime& time) {
  code_.SetText(code);
  SetTime(time);
}

void CScriptAdvice::Set(TextRef code, TextRef text, TextRef third_text) {
  code_.SetText(code);
  SetText(text);
  SetThirdText(third_text);
}

}  // namespace script
