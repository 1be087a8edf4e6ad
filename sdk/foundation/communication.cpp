#include "sdk/foundation/communication.h"

#include <cstring>

#include "sdk/foundation/error_information.h"
#include "sdk/foundation/publisher_state.h"

namespace basement {

CCommuncation& CCommuncation::Instance() { return Holder::Instance(); }

CCommuncation::~CCommuncation() {
  queue_.StopThread();
  queue_.RemoveAll();
  publisher_.Shutdown();
}

void CCommuncation::Publish(int32_t code, TextRef text, int32_t index, int32_t level) {
  publisher_.PublishIndexed(code, text, index == kNoValue ? 0 : index, level, event_log_flag_);
}

void CCommuncation::PublishUnindexed(int32_t code, TextRef text, int32_t level) {
  Publish(code, text, kNoValue, level);
}

int32_t CCommuncation::PostStatus(int32_t code, int32_t value1, int32_t value2, int32_t value3,
                                  int32_t value4, int32_t value5, TextRef text) {
  const bool refused =
      cancelled_ && code != MessageCode::kMethodEntered && code != MessageCode::kMethodResult;
  if (!refused) queue_.Enqueue(code, {value1, value2, value3, value4, value5}, text);
  if (IsUrgent(code)) Publish(code, text, value1, TraceLevel::kOperation);
  return refused ? 1 : 0;
}

int32_t CCommuncation::Ask(int32_t code, TextRef question, wchar_t* answer,
                           uint32_t* answer_length) {
  {
    const base::ScopedLock locked{handler_lock_};
    if (handler_ && queries_enabled_ && !cancelled_) {
      return handler_->Callback(code, CUString{question}.c_str(), answer, answer_length);
    }
  }
  if (answer && answer_length) std::memset(answer, 0, std::exchange(*answer_length, 0));
  Publish(MessageCode::kQuestionNotAnswered, question, code, TraceLevel::kDetail);
  return cancelled_ ? 1 : 0;
}

void CCommuncation::EnableQueries(bool on) {
  const base::ScopedLock locked{handler_lock_};
  queries_enabled_ = on;
}

void CCommuncation::Cancel() {
  const base::ScopedLock locked{cancel_lock_};
  cancelled_ = true;  // First, so that whoever the event wakes finds it set.
  cancel_event_.Set();
}

void CCommuncation::ResetCancel() {
  const base::ScopedLock locked{cancel_lock_};
  cancel_event_.Reset();
  cancelled_ = false;
}

// The receiver list is never changed under handler_lock_: that would wait for a delivery, and a
// receiver may be asking a question.
CCommunicate* CCommuncation::ExchangeHandler(CCommunicate* handler) {
  const base::ScopedLock locked{handler_lock_};
  return std::exchange(handler_, handler);
}

void CCommuncation::SetCallbackHandler(CCommunicate* handler) {
  const base::ScopedLock locked{registration_lock_};
  CCommunicate* const old = ExchangeHandler(handler);
  if (old == handler) return;
  RemoveReceiver(old);
  AddReceiver(handler);
}

void CCommuncation::RemoveCallbackHandler(CCommunicate* handler) {
  const base::ScopedLock locked{registration_lock_};
  CCommunicate* const old = ExchangeHandler(nullptr);
  if (!handler || handler == old) RemoveReceiver(old);
}

void CCommuncation::Forget(CInform& receiver) {
  {
    const base::ScopedLock locked{handler_lock_};
    if (handler_ == &receiver) handler_ = nullptr;
  }
  RemoveReceiver(&receiver);
}

void CCommuncation::AddReceiver(CInform* receiver) {
  if (receiver) queue_.AddReceiver(*receiver);
}

void CCommuncation::RemoveReceiver(CInform* receiver) {
  if (receiver) queue_.RemoveReceiver(*receiver);
}

bool CCommuncation::IsReceiver(const CInform* receiver) const {
  return receiver && queue_.IsReceiver(*receiver);
}

bool CCommuncation::WaitForDelivery(DWORD milliseconds) const {
  return queue_.WaitUntilIdle(milliseconds) &&
         CPublisher::CSMember::Instance().thread().WaitUntilIdle(milliseconds);
}

void BeginOperation() {
  CErrorInformation::Instance().Reset();
  CCommuncation::Instance().ResetCancel();
}

bool PostValue(int32_t code, int32_t value, TextRef text) {
  return CCommuncation::Instance().PostStatus(code, value, kNoValue, kNoValue, kNoValue, kNoValue,
                                              text) != 0;
}

void TraceLine(TextRef text, int32_t level) {
  CCommuncation::Instance().PublishUnindexed(MessageCode::kTextLine, text, level);
}

}  // namespace basement
