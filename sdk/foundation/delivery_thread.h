#pragma once

#include <atomic>
#include <functional>

#include "base/event.h"
#include "base/lock.h"

namespace basement {

// Whether this thread is inside DllMain or a DLL's static constructor or destructor. No thread can
// start or end meanwhile, and the DLL may be about to go.
bool IsUnderLoaderLock();

// The thread that empties one message queue.
//
// A DLL cannot wait for a thread while it is being unloaded, so that case is ruled out: the thread
// holds a reference to its module and gives it up as it ends. In order not to hold the module for
// ever, it runs only while there is work and for a moment longer.
class DeliveryThread {
 public:
  // The routine delivers one message, and answers false when there was none.
  explicit DeliveryThread(std::function<bool()> deliver_next);
  ~DeliveryThread() { Stop(); }

  // Announces a message. When no thread can be had, the message waits for the next one.
  void Wake();

  // Waits until all that was announced is delivered. False when the time ran out.
  bool WaitUntilIdle(DWORD milliseconds) const;

  // Has the thread deliver what is announced, also while this runs, and end; by force when it has
  // not ended after 10 s. What a thread that was ended by force leaves waits for the next Wake or
  // Stop, which start a thread again. What is announced once the thread has ended is delivered by
  // another, which the stop leaves running when its 10 s are spent. On the thread itself and under
  // the loader lock, where waiting is futile, this does nothing.
  void Stop();

  // Whether the exit of the process has cut a delivery thread off in mid-step.
  static bool AnyWasKilledByExit();

 private:
  static DWORD WINAPI ThreadProc(void* self);
  bool StartThread();
  // True when something was announced after the thread had ended.
  bool StopRound();
  // Starts a thread for what a stop that has run out of time leaves announced.
  void LeaveThread();
  bool DeliverNext();
  bool AwaitWork();
  void Terminate();
  bool CanBeWaitedFor() const;

  const std::function<bool()> deliver_next_;
  base::Event work_{base::Event::kAutoReset};
  base::Event idle_{base::Event::kManualReset};
  base::CriticalSection stop_lock_;  // never taken by the thread
  base::CriticalSection lock_;       // guards changes of what follows
  base::UniqueHandle thread_;
  base::UniqueModule module_;
  std::atomic<DWORD> running_id_ = 0;  // 0 once the thread has decided to end
  std::atomic<bool> stopping_ = false;
  bool woken_ = false;
};

// Held by a delivery thread while it calls foreign code. Unlike a critical section, it comes free
// when that thread is terminated. Its owner may enter it again.
class DeliveryLock {
 public:
  DeliveryLock();

  class [[nodiscard]] Scope {
   public:
    explicit Scope(const DeliveryLock& lock) : mutex_(lock.mutex_.get()) {
      WaitForSingleObject(mutex_, INFINITE);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { ReleaseMutex(mutex_); }

   private:
    HANDLE mutex_;
  };

 private:
  base::UniqueHandle mutex_;
};

}  // namespace basement
