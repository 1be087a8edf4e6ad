#include "sdk/foundation/delivery_thread.h"

#include "base/module.h"

namespace basement {
namespace {

constexpr DWORD kLingerMilliseconds = 500;
constexpr DWORD kStopMilliseconds = 10'000;
constexpr DWORD kDrainMilliseconds = 2'500;  // the first part of kStopMilliseconds

std::atomic<int> running_threads = 0;

bool HasEnded(const base::UniqueHandle& thread, DWORD milliseconds) {
  return !thread || WaitForSingleObject(thread.get(), milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

bool IsUnderLoaderLock() {
  return HandleToULong(NtLoaderLock().OwningThread) == GetCurrentThreadId();
}

DeliveryThread::DeliveryThread(std::function<bool()> deliver_next)
    : deliver_next_(std::move(deliver_next)) {
  idle_.Set();
}

// What is announced stays announced until a thread has found the queue empty after it; a stop that
// is under way delivers it, or keeps it for the next thread.
void DeliveryThread::Wake() {
  const base::ScopedLock locked{lock_};
  woken_ = true;
  idle_.Reset();
  if (stopping_) {
    work_.Set();
    return;
  }
  if (running_id_ == 0 && !StartThread()) return;
  work_.Set();
}

bool DeliveryThread::StartThread() {
  // The last thread may still be on its way out, with module_.
  if (!HasEnded(thread_, kStopMilliseconds)) return false;
  base::UniqueModule module;
  if (!base::ReferenceOwnModule(&module)) return false;
  DWORD id = 0;
  thread_.reset(CreateThread(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!thread_) return false;
  module_ = std::move(module);
  running_id_ = id;
  ++running_threads;
  ResumeThread(thread_.get());
  return true;
}

DWORD WINAPI DeliveryThread::ThreadProc(void* self) {
  DeliveryThread& thread = *static_cast<DeliveryThread*>(self);
  do {
    while (thread.DeliverNext()) {
    }
  } while (thread.AwaitWork());

  const HMODULE module = thread.module_.release();
  --running_threads;
  // This may be the last reference, so it must not return here.
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

bool DeliveryThread::DeliverNext() {
  try {
    return deliver_next_();
  } catch (...) {
    return true;
  }
}

// False when the thread is to end. The queue was empty when the thread last looked; it is idle
// unless something was announced since.
bool DeliveryThread::AwaitWork() {
  for (bool timed_out = false;; timed_out = !work_.Wait(kLingerMilliseconds)) {
    const base::ScopedLock locked{lock_};
    if (std::exchange(woken_, false)) return true;
    idle_.Set();
    if (stopping_ || timed_out) {
      running_id_ = 0;
      return false;
    }
  }
}

bool DeliveryThread::CanBeWaitedFor() const {
  return running_id_ != GetCurrentThreadId() && !IsUnderLoaderLock();
}

bool DeliveryThread::WaitUntilIdle(DWORD milliseconds) const {
  return idle_.Wait(CanBeWaitedFor() ? milliseconds : 0);
}

// A message announced while a round stops the thread may find that thread gone. Another round
// delivers it then, while the time of the stop lasts; once that is spent, a thread is left to do
// it, so that nobody waits for it in vain.
void DeliveryThread::Stop() {
  if (!CanBeWaitedFor()) return;
  const base::ScopedLock only_one{stop_lock_};
  const DWORD started = GetTickCount();
  while (StopRound()) {
    if (GetTickCount() - started >= kStopMilliseconds) return LeaveThread();
  }
}

// Like any thread of ours, it holds the module while it runs, and ends once the queue is empty.
void DeliveryThread::LeaveThread() {
  const base::ScopedLock locked{lock_};
  if (woken_ && running_id_ == 0 && StartThread()) work_.Set();
}

bool DeliveryThread::StopRound() {
  {
    // What an earlier stop has kept goes out now.
    const base::ScopedLock locked{lock_};
    if (woken_ && running_id_ == 0 && StartThread()) work_.Set();
  }
  idle_.Wait(kDrainMilliseconds);
  {
    const base::ScopedLock locked{lock_};
    stopping_ = true;  // From here on Wake leaves thread_ alone.
    work_.Set();
  }
  const bool ended = HasEnded(thread_, kStopMilliseconds - kDrainMilliseconds);

  const base::ScopedLock locked{lock_};
  if (!ended && running_id_ != 0) Terminate();
  if (HasEnded(thread_, 0)) thread_.reset();
  stopping_ = false;
  return ended && woken_;
}

// Under lock_, so that the thread does not take that with it.
void DeliveryThread::Terminate() {
  TerminateThread(thread_.get(), 0);
  HasEnded(thread_, kStopMilliseconds);
  module_.reset();
  running_id_ = 0;
  --running_threads;
  // What is still queued waits for the next thread.
  woken_ = true;
  idle_.Reset();
}

// A running thread keeps its module loaded. So if the module is being detached nonetheless, the
// process is ending, and Windows has ended all other threads first.
bool DeliveryThread::AnyWasKilledByExit() { return running_threads > 0 && IsUnderLoaderLock(); }

DeliveryLock::DeliveryLock() : mutex_(CreateMutexW(nullptr, FALSE, nullptr)) {
  if (!mutex_) throw std::bad_alloc();
}

}  // namespace basement
