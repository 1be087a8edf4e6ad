#include "sdk/reports/report_medium.h"

#include "sdk/foundation/communication.h"
#include "sdk/foundation/publisher_state.h"

namespace script {
namespace {

using basement::MessageCode;

CUString NameOf(const basement::TraceMessage& message) {
  return basement::CPublisher::CSMember::Instance().GetMessageName(message.code);
}

bool IsAtTop(const basement::TraceMessage& message) { return message.parent_sequence == 0; }

}  // namespace

CReportMedium::CReportMedium()
    : CReportMedium(&basement::CCommuncation::Instance().GetPublisher()) {}

CReportMedium::CReportMedium(const basement::CPublisher* owner)
    : COutputMedium(owner, /*flag_required=*/true, basement::TraceLevel::kOperation) {}

NTSTATUS CReportMedium::Open(TextRef target) {
  const base::ScopedLock locked{lock_};
  report_.SetTargetText(target);
  current_command_ = nullptr;
  current_object_ = nullptr;
  enabled_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS CReportMedium::Close() {
  enabled_ = false;
  Clear();
  return STATUS_SUCCESS;
}

void CReportMedium::Clear() {
  const base::ScopedLock locked{lock_};
  scopes_.clear();
  current_command_ = nullptr;
  current_object_ = nullptr;
  report_.Clear();
}

void CReportMedium::CopyReport(CScriptReport* target, bool clear) {
  const base::ScopedLock locked{lock_};
  *target = report_;
  if (clear) Clear();
}

NTSTATUS CReportMedium::WriteMessage(const TraceMessage& message) {
  return Collect(message, &CReportMedium::AddMessage);
}

NTSTATUS CReportMedium::WriteMethod(const TraceMessage& message) {
  return Collect(message, &CReportMedium::AddMethod);
}

NTSTATUS CReportMedium::WriteObject(const TraceMessage& message) {
  return Collect(message, &CReportMedium::AddObject);
}

NTSTATUS CReportMedium::Collect(const TraceMessage& message,
                                void (CReportMedium::*add)(const TraceMessage&)) {
  const base::ScopedLock locked{lock_};
  if (!enabled_) return STATUS_SUCCESS;
  if (!HasOwner()) return basement::SdkStatus::kNotOpen;
  (this->*add)(message);
  return STATUS_SUCCESS;
}

void CReportMedium::AddMessage(const TraceMessage& message) {
  if (message.code == MessageCode::kError) {
    AddError(message);
  } else if (basement::IsUrgent(message.code)) {
    AddAdvice(message);
  } else if (message.code == MessageCode::kResult) {
    AddResult(message);
  } else {
    AddParameter(message);
  }
}

void CReportMedium::AddMethod(const TraceMessage& message) {
  CScriptReportCommand command{NameOf(message), message.time, message.text};
  CScriptReportCommand* const parent =
      IsAtTop(message) ? nullptr : ParentOf(message, {.command = current_command_}).command;
  current_command_ =
      parent ? &parent->AddSubCommand(std::move(command)) : &report_.AddCommand(std::move(command));
  scopes_[message.sequence] = {.command = current_command_};
}

void CReportMedium::AddObject(const TraceMessage& message) {
  current_object_ = AddParameter(message);
}

// A command keeps its first error, which is nearest to the cause; the report keeps its last.
void CReportMedium::AddError(const TraceMessage& message) {
  const CScriptReportError error{message.text, message.time};
  if (!current_command_) {
    report_.SetError(error);
  } else if (!current_command_->GetError()) {
    current_command_->SetError(error);
  }
}

void CReportMedium::AddAdvice(const TraceMessage& message) {
  if (!current_command_) return;
  current_command_->AddAdvice(
      {CUString{message.code}, message.text, message.index, message.time, {}});
}

void CReportMedium::AddResult(const TraceMessage& message) {
  if (!current_command_) return;
  CScriptReportCommand* const method = ParentOf(message, {}).command;
  (method ? method : current_command_)->SetResult(message.text);
}

// Null when the parameter has no place.
CScriptParameter* CReportMedium::AddParameter(const TraceMessage& message) {
  CScriptParameter* const placed = Place({NameOf(message), message.text}, message);
  if (placed) scopes_[message.sequence] = {.parameter = placed};
  return placed;
}

CScriptParameter* CReportMedium::Place(const CScriptParameter& parameter,
                                       const TraceMessage& message) {
  if (CScriptReport::IsReservedKey(&parameter) || IsAtTop(message)) {
    return &report_.AddParameter(parameter);
  }
  const Scope parent = ParentOf(message, message.parent_type == basement::TraceType::kMethod
                                             ? Scope{.command = current_command_}
                                             : Scope{.parameter = current_object_});
  if (parent.command) return &parent.command->AddParameter(parameter);
  if (parent.parameter) return &CScriptParameter::AssignWithParent(parameter, *parent.parameter);
  return nullptr;
}

// The medium misses a parent that was traced at too fine a level or before the report was cleared.
// The stand-in then takes that parent's place for good.
CReportMedium::Scope CReportMedium::ParentOf(const TraceMessage& message, Scope stand_in) {
  const auto found = scopes_.find(message.parent_sequence);
  if (found != scopes_.end()) return found->second;
  if (stand_in.parameter || stand_in.command) scopes_.emplace(message.parent_sequence, stand_in);
  return stand_in;
}

}  // namespace script
