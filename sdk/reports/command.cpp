#include "sdk/reports/command.h"

#include <algorithm>
#include <cwchar>

#include "sdk/foundation/error_information.h"
#include "sdk/reports/codes.h"

namespace script {
namespace {

using basement::StatusText;

auto* FindNamed(auto& parameters, TextRef name) {
  const auto found = std::ranges::find_if(
      parameters, [&](const CScriptParameter& parameter) { return parameter.IsNamed(name); });
  return found == parameters.end() ? nullptr : &*found;
}

}  // namespace

CScriptParameter& CScriptReportCommand::AddParameter(const CScriptParameter& parameter) {
  return parameters_.emplace_back(parameter);
}

const CScriptParameter* CScriptReportCommand::FindParameter(TextRef name) const {
  return FindNamed(parameters_, name);
}

CScriptReportCommand& CScriptReportCommand::AddSubCommand(CScriptReportCommand command) {
  return sub_commands_.emplace_back(std::move(command));
}

void CScriptReportCommand::SetResult(CUString result) {
  if (result.IsEmpty()) result = StatusText(STATUS_SUCCESS);
  if (CScriptParameter* const existing = FindNamed(parameters_, kResultName)) {
    existing->SetValue(result);
  } else {
    parameters_.emplace_back(kResultName, result);
  }
  if (error_ && std::wcstoul(result.c_str(), nullptr, 16) == 0) {
    AddAdvice({CUString{kErrorOvercome}, error_->GetText(), error_->GetTime(), {}});
    error_.reset();
  }
}

void CScriptReportCommand::EnsureResult() {
  if (FindParameter(kResultName)) return;
  // An error without text reads as STATUS_UNSUCCESSFUL.
  const NTSTATUS status =
      error_ ? basement::ErrorInformation::Parse(error_->GetText()).status : STATUS_SUCCESS;
  parameters_.emplace_back(kResultName, StatusText(status));
}

bool CScriptReportCommand::HasFailed() const {
  const CScriptParameter* const result = FindParameter(kResultName);
  return error_ || (result && result->GetValue() != StatusText(STATUS_SUCCESS));
}

}  // namespace script
