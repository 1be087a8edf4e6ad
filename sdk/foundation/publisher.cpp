#include "sdk/foundation/publisher.h"

#include "sdk/foundation/communication.h"
#include "sdk/foundation/publisher_state.h"

namespace basement {
namespace {

CPublisher::CSMember& Shared() { return CPublisher::CSMember::Instance(); }

}  // namespace

CPublisher::CPublisher() { Shared().AddPublisher(*this); }

void CPublisher::Publish(int32_t code, int32_t level, bool event_log_flag, const CPublisher* parent,
                         TextRef text, int32_t index) {
  Shared().Submit(*this, parent,
                  {.type = TraceType::kMessage,
                   .code = code,
                   .index = index,
                   .level = level,
                   .event_log_flag = event_log_flag},
                  text);
}

void CPublisher::PublishIndexed(int32_t code, TextRef text, int32_t index, int32_t level,
                                bool event_log_flag) {
  Publish(code, level, event_log_flag, nullptr, text, index);
}

void CPublisher::PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag) {
  PublishIndexed(code, text, 0, level, event_log_flag);
}

void CPublisher::EnterMethod(int32_t code, int32_t level, const CPublisher* parent, TextRef text) {
  Shared().Submit(*this, parent, {.type = TraceType::kMethod, .code = code, .level = level}, text);
}

void CPublisher::EnterObject(int32_t code, int32_t level, const CPublisher* parent, TextRef text) {
  Shared().Submit(*this, parent, {.type = TraceType::kObject, .code = code, .level = level}, text);
}

void CPublisher::EndScope() { Shared().EndScope(*this); }

NTSTATUS CPublisher::OpenMedium(MediumId id, TextRef parameter) {
  return Shared().thread().OpenMedium(id, parameter);
}

NTSTATUS CPublisher::CloseMedium(MediumId id) { return Shared().thread().CloseMedium(id); }

bool CPublisher::IsMediumOpen(MediumId id) const {
  const auto medium = Shared().thread().FindMedium(id);
  return medium && medium->IsOpen();
}

bool CPublisher::AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium) {
  return Shared().thread().AddMedium(id, std::move(medium));
}

COutputMedium* CPublisher::GetMedium(MediumId id) const {
  const CPublisherThread& thread = Shared().thread();
  if (thread.FindMedium(id)) thread.Throttle();
  return thread.FindMedium(id).get();
}

void CPublisher::SetMessageModule(TextRef module_name, uint32_t base_id) {
  Shared().SetMessageModule(module_name, base_id);
}

void CPublisher::Shutdown() { Shared().Shutdown(); }

CMethodPublisher::CMethodPublisher(int32_t code, int32_t level, const CPublisher* parent)
    : code_(code) {
  PostValue(MessageCode::kMethodEntered, code);
  EnterMethod(code, level, parent, {});
}

NTSTATUS CMethodPublisher::Result(NTSTATUS status) {
  PublishText(MessageCode::kResult, StatusText(status));
  return status;
}

void CMethodPublisher::PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag) {
  if (code == MessageCode::kResult) PostValue(MessageCode::kMethodResult, code_, text);
  Publish(code, level, event_log_flag, this, text, 0);
}

CObjectPublisher::CObjectPublisher(int32_t code, int32_t level, const CPublisher* parent) {
  EnterObject(code, level, parent, {});
}

void CObjectPublisher::PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag) {
  Publish(code, level, event_log_flag, this, text, 0);
}

}  // namespace basement
