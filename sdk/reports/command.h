#pragma once

#include <list>
#include <optional>

#include "sdk/reports/entries.h"
#include "sdk/reports/parameter.h"

namespace script {

// One executed operation. It owns all that is added to it; the Add functions give the place where
// that now lives, which stays valid until the command is cleared. Copies are deep.
class CScriptReportCommand : public ReportEntry {
 public:
  using List = std::list<CScriptReportCommand>;
  // The parameter that holds the status, in eight hexadecimal digits.
  static constexpr wchar_t kResultName[] = L"command_result";

  CScriptReportCommand() = default;
  CScriptReportCommand(TextRef name, const EntryTime& time, TextRef text)
      : ReportEntry(text, time), name_(name) {}

  const CUString& GetName() const { return name_; }
  CUString Describe() const { return name_ + DescribeIdentifier(); }
  void Clear() { *this = {}; }

  CScriptParameter& AddParameter(const CScriptParameter& parameter);
  const std::list<CScriptParameter>& GetParameters() const { return parameters_; }
  const CScriptParameter* FindParameter(TextRef name) const;

  void AddAdvice(CScriptAdvice advice) { advice_.push_back(std::move(advice)); }
  const std::list<CScriptAdvice>& GetAdvice() const { return advice_; }

  CScriptReportCommand& AddSubCommand(CScriptReportCommand command);
  const List& GetSubCommands() const { return sub_commands_; }
  List& GetSubCommands() { return sub_commands_; }

  void SetError(std::optional<CScriptReportError> error) { error_ = std::move(error); }
  const CScriptReportError* GetError() const { return error_ ? &*error_ : nullptr; }

  // An empty text stands for success. Success turns an earlier error into advice.
  void SetResult(CUString result);
  // Gives a command without result the status of its error, or success.
  void EnsureResult();
  // Whether it has an error, or a result other than "00000000".
  bool HasFailed() const;

 private:
  CUString name_;
  std::optional<CScriptReportError> error_;
  std::list<CScriptParameter> parameters_;
  std::list<CScriptAdvice> advice_;
  List sub_commands_;
};

}  // namespace script
