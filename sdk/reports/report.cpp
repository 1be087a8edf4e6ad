#include "sdk/reports/report.h"

#include "sdk/foundation/error_information.h"

namespace script {
namespace {

// The errors that a front end is told apart when nothing else went wrong.
constexpr struct {
  int32_t error_code;
  uint16_t return_code;
} kOwnReturnCodes[] = {{901, 4}, {902, 12}, {903, 10}, {904, 11}, {905, 12}, {906, 11}};

uint16_t ReturnCodeOfSoleError(const CUString& error_text) {
  const int32_t code = basement::ErrorInformation::Parse(error_text).code;
  for (const auto& [error_code, return_code] : kOwnReturnCodes) {
    if (error_code == code) return return_code;
  }
  return ReturnCode::kFailure;
}

}  // namespace

void CScriptReport::Clear() {
  CScriptBaseReport::Clear();
  commands_.clear();
  error_.reset();
}

CScriptReportCommand& CScriptReport::AddCommand(CScriptReportCommand command) {
  return commands_.emplace_back(std::move(command));
}

void CScriptReport::Finish() {
  if (HasReturnCode()) return;
  Tally tally;
  if (error_) {
    tally = {.errors = 1, .text = error_->GetText()};
  } else {
    CollectErrors(commands_, &tally);
  }
  if (!tally.text.IsEmpty()) Write(HeaderKey::kAdditionalInfo, tally.text);
  SetReturnCode(ReturnCodeOf(tally));
}

void CScriptReport::CollectErrors(CScriptReportCommand::List& commands, Tally* tally) {
  tally->commands += commands.size();
  for (CScriptReportCommand& command : commands) {
    if (command.HasFailed()) ++tally->errors;
    if (const CScriptReportError* const error = command.GetError()) {
      if (tally->texts++ != 0) tally->text += L"; ";
      tally->text += error->GetText();
    }
    command.EnsureResult();
    CollectErrors(command.GetSubCommands(), tally);
  }
}

uint16_t CScriptReport::ReturnCodeOf(const Tally& tally) const {
  if (!tally.text.IsEmpty() && tally.errors == 1 && commands_.size() == 1) {
    return ReturnCodeOfSoleError(tally.text);
  }
  if (error_ || tally.errors == tally.commands) return ReturnCode::kFailure;
  return tally.errors == 0 ? ReturnCode::kSuccess : ReturnCode::kPartialFailure;
}

}  // namespace script
