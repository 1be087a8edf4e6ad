#pragma once

#include <functional>
#include <list>

#include "base/lock.h"
#include "sdk/foundation/delivery_thread.h"
#include "sdk/foundation/managed_allocator.h"

namespace basement {

// Messages in pooled memory, and the thread that hands them, front first, to a routine. An
// exception from that routine ends the delivery of one message only.
template <typename Message>
class MessageQueue {
 public:
  using List = std::list<Message, CManagedAllocator<Message>>;

  explicit MessageQueue(std::function<void(const Message&)> deliver)
      : deliver_(std::move(deliver)) {
    // What is built earlier is destroyed later.
    CManagedMemoryWrapper::Instance();
    Message::TextPool::Instance();
  }

  // Lets `insert` put a message into the list, and gives the number that wait then. A message from
  // under the loader lock is dropped: there may never be a thread again to deliver it.
  size_t Post(const std::invocable<List&> auto& insert) {
    if (IsUnderLoaderLock()) return 0;
    size_t waiting = 0;
    {
      const base::ScopedLock locked{lock_};
      insert(messages_);
      waiting = messages_.size();
    }
    thread_.Wake();
    return waiting;
  }

  bool WaitUntilIdle(DWORD milliseconds) const { return thread_.WaitUntilIdle(milliseconds); }
  void StopThread() { thread_.Stop(); }

  void Clear() {
    const base::ScopedLock locked{lock_};
    messages_.clear();
  }

 private:
  bool DeliverNext() {
    List taken;
    {
      const base::ScopedLock locked{lock_};
      if (messages_.empty()) return false;
      taken.splice(taken.end(), messages_, messages_.begin());
    }
    deliver_(taken.front());
    return true;
  }

  const std::function<void(const Message&)> deliver_;
  base::CriticalSection lock_;
  List messages_;
  DeliveryThread thread_{[this] { return DeliverNext(); }};
};

}  // namespace basement
