#pragma once

#include <array>

#include "sdk/foundation/codes.h"
#include "sdk/foundation/inform.h"
#include "sdk/foundation/message_queue.h"

namespace basement {

struct CBaseMessage {
  using CStaticMember = ProcessPool<CBaseMessage>;
  using TextPool = CStaticMember;
};

struct CStatusMessage : CBaseMessage {
  using Values = std::array<int32_t, 5>;

  CStatusMessage() = default;
  CStatusMessage(int32_t code, const Values& values, TextRef text) { Set(code, values, text); }
  CStatusMessage(const CStatusMessage& other)
      : CStatusMessage(other.code, other.values, other.text) {}
  CStatusMessage& operator=(const CStatusMessage&) = default;

  void Set(int32_t new_code, const Values& new_values, TextRef new_text);

  int32_t code = kNoValue;
  Values values = {kNoValue, kNoValue, kNoValue, kNoValue, kNoValue};
  CUString text = TextPool::NewText();
};

// Delivers status messages, on a thread of its own, to its receivers in the order of their
// addresses. Receivers that are still registered when it is destroyed are deleted.
class CSynchronInform {
 public:
  // These wait for a delivery in progress, so a receiver is not called once it has been removed.
  void AddReceiver(CInform& receiver);
  void RemoveReceiver(CInform& receiver);
  bool IsReceiver(const CInform& receiver) const;
  void RemoveAll();

  // Overwrites the last waiting message when that has the same code. Otherwise an urgent message
  // goes to the front and any other to the back. Answers 0.
  int32_t Enqueue(int32_t code, const CStatusMessage::Values& values, TextRef text);

  bool WaitUntilIdle(DWORD milliseconds) const { return queue_.WaitUntilIdle(milliseconds); }
  void StopThread() { queue_.StopThread(); }

 private:
  void Deliver(const CStatusMessage& message);

  DeliveryLock receiver_lock_;
  HList<CInform> receivers_{HListOrder::kAscending, HListOwnership::kOwned};
  MessageQueue<CStatusMessage> queue_{[this](const CStatusMessage& message) { Deliver(message); }};
};

}  // namespace basement
