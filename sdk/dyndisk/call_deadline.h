#pragma once

#include <atomic>
#include <functional>

#include "base/event.h"
#include "base/lock.h"
#include "base/thread.h"

namespace storage {

// How long a disk service is given to answer a call, to end an operation or to become ready.
inline constexpr DWORD kServiceTimeout = 120'000;

// Bounds the calls into the service that this thread makes while the object lives: once the time
// is up, the call in hand and every later one is cancelled, and fails with RPC_E_CALL_CANCELED. A
// service that never answers then holds neither this thread nor the locks that it holds, and no
// thread is left behind in a call that may never return. The time is that of GetTickCount.
class [[nodiscard]] CallDeadline {
 public:
  explicit CallDeadline(DWORD milliseconds = kServiceTimeout);
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  ~CallDeadline();

  // The innermost that bounds the calls of this thread. Null when none does.
  static CallDeadline* OfThisThread();

  // From now on the time is up at this tick.
  void Set(DWORD deadline);
  // Gives the calls from now on the whole time again, even when it had run out, as for an operation
  // that is seen to move. A call that was cancelled stays so.
  void Renew();
  // Lets the time run out now: the call in hand and every later one are cancelled.
  void End();
  // Whether the time has run out, and has not been renewed since; a call may have been cancelled.
  bool Expired() const { return expired_; }

  // What this thread hears otherwise of the progress of the operation in hand, as a count of its
  // moves. Empty for nothing.
  void Hear(std::function<ULONG()> moves) { moves_ = std::move(moves); }
  ULONG HeardMoves() const { return moves_ ? moves_() : 0; }

 private:
  void Watch();
  bool IsUp() const;

  const DWORD caller_ = GetCurrentThreadId();
  const DWORD time_;
  // Between the watch's look at the time and its cancel, the time is not moved.
  base::CriticalSection lock_;
  std::atomic<DWORD> deadline_;
  std::atomic<bool> expired_ = false;
  std::function<ULONG()> moves_;
  base::Event stop_{base::Event::kManualReset};
  base::Thread watch_;
  // Last, so that a construction that throws has changed nothing of the thread's.
  const bool cancellable_;
  CallDeadline* const outer_;
};

}  // namespace storage

// The Virtual Disk Service's handler knows these as its own.
namespace storage::vds {
using storage::CallDeadline;
using storage::kServiceTimeout;
}  // namespace storage::vds
