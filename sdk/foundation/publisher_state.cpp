#include "sdk/foundation/publisher_state.h"

#include <iterator>

#include "sdk/foundation/eventlog_medium.h"
#include "sdk/foundation/logfile_medium.h"

namespace basement {

CPublisher::CSMember& CPublisher::CSMember::Instance() { return Holder::Instance(); }

void CPublisher::CSMember::RegisterTexts(const MessageTexts& texts) {
  const base::ScopedLock locked{lock_};
  texts_.insert(texts.begin(), texts.end());
}

CUString CPublisher::CSMember::GetMessageName(int32_t code) const {
  const base::ScopedLock locked{lock_};
  const auto found = texts_.find(code);
  return found == texts_.end() ? CUString{} : found->second;
}

void CPublisher::CSMember::SetMessageModule(TextRef module_name, uint32_t base_id) {
  const base::ScopedLock locked{lock_};
  module_name_.SetText(module_name);
  base_id_ = base_id;
}

bool CPublisher::CSMember::LoadMessageText(int32_t code, CUString* text) const {
  if (!text) return false;
  const auto [module_name, id] = [&] {
    const base::ScopedLock locked{lock_};
    return std::pair{module_name_, base_id_ + code};
  }();
  SetLastError(ERROR_SUCCESS);
  const HMODULE module = GetModuleHandleW(module_name.IsEmpty() ? nullptr : module_name.c_str());
  wchar_t loaded[256 + 1];
  if (module && LoadStringW(module, id, loaded, std::size(loaded)) > 0) {
    text->SetText(std::wstring_view{loaded} == L" " ? nullptr : loaded);
    return true;
  }
  const bool no_error = GetLastError() == ERROR_SUCCESS;
  *text = GetMessageName(code);
  return no_error;
}

void CPublisher::CSMember::AddPublisher(const CPublisher& publisher) {
  const base::ScopedLock locked{lock_};
  if (counter_ != 0 || shutdowns_in_progress_ != 0) return;
  thread_.AddMedium(MediumId::kLogFile, std::make_unique<CLogfileMedium>(&publisher));
  thread_.AddMedium(MediumId::kEventLog, std::make_unique<CEventlogMedium>(&publisher));
  context_ = {};
  counter_ = 1;
}

void CPublisher::CSMember::Shutdown() {
  {
    const base::ScopedLock locked{lock_};
    counter_ = 0;
    ++shutdowns_in_progress_;
  }
  thread_.Shutdown();
  const base::ScopedLock locked{lock_};
  --shutdowns_in_progress_;
}

void CPublisher::CSMember::Submit(CPublisher& publisher, const CPublisher* parent,
                                  TraceMessage message, TextRef text) {
  if (!Place(publisher, parent, &message)) return;
  GetLocalTime(&message.time);
  thread_.Enqueue(message, text);
}

// False while tracing is not running.
bool CPublisher::CSMember::Place(CPublisher& publisher, const CPublisher* parent,
                                 TraceMessage* message) {
  const base::ScopedLock locked{lock_};
  if (counter_ == 0) return false;

  const TraceType type = message->type;
  const bool is_result = type == TraceType::kMessage && message->code == MessageCode::kResult;
  TracePosition above = parent ? parent->position_ : context_.scope;
  if (type == TraceType::kObject && above.type == TraceType::kMessage) above = context_.scope;
  if (is_result) {
    context_.scope = {context_.method.depth, context_.method.sequence, TraceType::kMethod};
    above = context_.scope;
  }
  const TracePosition position{is_result ? above.depth : above.depth + 1, ++counter_, type};
  message->depth = position.depth;
  message->sequence = position.sequence;
  message->parent_type = above.type;
  message->parent_sequence = above.sequence;

  if (parent != &publisher) publisher.position_ = position;
  if (type != TraceType::kMessage) {
    publisher.open_scope_ = type;
    publisher.saved_ = context_;
    context_.scope = position;
    if (type == TraceType::kMethod) context_.method = position;
  }
  return true;
}

void CPublisher::CSMember::EndScope(CPublisher& publisher) {
  const base::ScopedLock locked{lock_};
  const TraceType scope = std::exchange(publisher.open_scope_, TraceType::kNone);
  if (scope == TraceType::kMethod) context_ = publisher.saved_;
  if (scope == TraceType::kObject) context_.scope = publisher.saved_.scope;
}

}  // namespace basement
