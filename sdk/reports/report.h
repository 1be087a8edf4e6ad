#pragma once

#include <optional>

#include "sdk/reports/base_report.h"
#include "sdk/reports/command.h"

namespace script {

struct ReturnCode {
  static constexpr uint16_t kSuccess = 0;
  static constexpr uint16_t kFailure = 1;  // also: there was no command
  static constexpr uint16_t kPartialFailure = 50;
};

// One run of library operations, for a front end: a header and the tree of its commands. Copies are
// deep.
class CScriptReport : public CScriptBaseReport {
 public:
  // Keeps the first, second and target text.
  void Clear() override;
  // Unless there is a return code already: derives it from what failed, gathers the error texts
  // under "AdditionalInfo", and gives the commands that have no result one.
  void Finish() override;

  // Gives the place where the command now lives, valid until the report is cleared.
  CScriptReportCommand& AddCommand(CScriptReportCommand command);
  const CScriptReportCommand::List& GetCommands() const { return commands_; }

  // An error that belongs to no command.
  void SetError(std::optional<CScriptReportError> error) { error_ = std::move(error); }
  const CScriptReportError* GetError() const { return error_ ? &*error_ : nullptr; }

  void SetLogfile(TextRef path) { Write(kLogfile, path); }
  CUString GetLogfile() const { return TextOf(kLogfile); }
  void SetInteraction(Switch value) { Write(kInteraction, value); }
  Switch GetInteraction() const { return ValueOf<Switch>(kInteraction); }
  void SetStopAtError(Switch value) { Write(kStopAtError, value); }
  Switch GetStopAtError() const { return ValueOf<Switch>(kStopAtError); }
  CUString GetReportOption() const { return TextOf(kReportOption); }

  void SetFirstText(TextRef text) { first_text_.SetText(text); }
  void SetSecondText(TextRef text) { second_text_.SetText(text); }
  void SetTargetText(TextRef text) { target_text_.SetText(text); }
  const CUString& GetTargetText() const { return target_text_; }

 private:
  static constexpr wchar_t kLogfile[] = L"logfile";
  static constexpr wchar_t kInteraction[] = L"interaction";
  static constexpr wchar_t kStopAtError[] = L"stop_at_error";
  static constexpr wchar_t kReportOption[] = L"report";

  struct Tally {
    size_t commands = 0;
    size_t errors = 0;
    size_t texts = 0;  // error texts in `text`, each but the first behind "; "
    CUString text;
  };

  static void CollectErrors(CScriptReportCommand::List& commands, Tally* tally);
  uint16_t ReturnCodeOf(const Tally& tally) const;

  CScriptReportCommand::List commands_;
  std::optional<CScriptReportError> error_;
  CUString first_text_;
  CUString second_text_;
  CUString target_text_ = L"stub for gui";
};

}  // namespace script
