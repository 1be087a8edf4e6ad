// The channel between the system library and whoever drives it: status messages, questions,
// cancellation and trace lines. The functions at the end are the short forms for daily use.
#pragma once

#include <atomic>

#include "base/event.h"
#include "base/lock.h"
#include "sdk/foundation/codes.h"
#include "sdk/foundation/inform.h"
#include "sdk/foundation/publisher.h"
#include "sdk/foundation/synchron_inform.h"

namespace basement {

class CCommuncation {
 public:
  static CCommuncation& Instance();

  // Traces a message in the current scope. `index` may be kNoValue.
  void Publish(int32_t code, TextRef text, int32_t index, int32_t level);
  void PublishUnindexed(int32_t code, TextRef text, int32_t level);
  CPublisher& GetPublisher() { return publisher_; }
  // Whether what is traced here may also reach the event log and the report. On at first.
  void SetEventLogFlagOn() { event_log_flag_ = true; }
  void SetEventLogFlagOff() { event_log_flag_ = false; }

  // Queues a message for the receivers without waiting for them, and traces it when it is urgent.
  // While cancelled the answer is 1, which means "stop", and nothing is queued; only the start and
  // the result of a method still pass. Otherwise the answer is 0.
  int32_t PostStatus(int32_t code, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                     int32_t value5, TextRef text = {});

  // The callback handler's answer. When there is no handler, queries are off or the operation is
  // cancelled, the question is traced, the buffer zeroed, and the answer is 1 if cancelled, else 0.
  int32_t Ask(int32_t code, TextRef question, wchar_t* answer = nullptr,
              uint32_t* answer_length = nullptr);
  void EnableQueries(bool on);

  void Cancel();
  void ResetCancel();
  bool IsCancelled() const { return cancelled_; }
  // Signalled for as long as IsCancelled holds.
  HANDLE GetCancelEvent() const { return cancel_event_.get(); }

  // The handler is a receiver too. Neither is ever owned, and null is ignored.
  void SetCallbackHandler(CCommunicate* handler);
  // There is no handler afterwards; but unless it is the one named, or null is given, it stays a
  // receiver.
  void RemoveCallbackHandler(CCommunicate* handler);
  void AddReceiver(CInform* receiver);
  void RemoveReceiver(CInform* receiver);
  bool IsReceiver(const CInform* receiver) const;

  // Waits until the status and trace messages posted so far have arrived. False when that takes
  // longer than the given time for either kind.
  bool WaitForDelivery(DWORD milliseconds = INFINITE) const;

 private:
  using Holder = Singleton<CCommuncation, Lifetime::kLast>;
  friend Holder;
  friend CInform;
  friend void StopDeliveryThreads();

  CCommuncation() = default;
  ~CCommuncation();

  CCommunicate* ExchangeHandler(CCommunicate* handler);
  void Forget(CInform& receiver);

  base::CriticalSection registration_lock_;  // keeps changes of the handler apart
  base::CriticalSection handler_lock_;       // held while the handler answers
  CCommunicate* handler_ = nullptr;
  bool queries_enabled_ = true;
  base::CriticalSection cancel_lock_;  // keeps the event and the flag in step
  base::Event cancel_event_{base::Event::kManualReset};
  std::atomic<bool> cancelled_ = false;
  std::atomic<bool> event_log_flag_ = true;
  CPublisher publisher_;
  CSynchronInform queue_;
};

// Forgets the last error and a cancellation, as an operation does when it begins.
void BeginOperation();

inline bool IsCancelled() { return CCommuncation::Instance().IsCancelled(); }

// Post a status message with one value, or with a text only. True means: cancelled, stop.
bool PostValue(int32_t code, int32_t value, TextRef text = {});
inline bool PostText(int32_t code, TextRef text) { return PostValue(code, kNoValue, text); }

// Traces a plain line of text (MessageCode::kTextLine).
void TraceLine(TextRef text, int32_t level = TraceLevel::kDetail);

}  // namespace basement
