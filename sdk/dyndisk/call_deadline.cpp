#include "sdk/dyndisk/call_deadline.h"

#include <objbase.h>
#include <utility>

#include "base/handle.h"

namespace storage {
namespace {

// How often the watch looks at the time.
constexpr DWORD kWatchInterval = 250;

// Looked up, for not every system that runs the library exports it from there.
void CancelPendingCall(DWORD thread) {
  static auto* const cancel =
      base::FindFunction<decltype(CoCancelCall)>(GetModuleHandleW(L"ole32.dll"), "CoCancelCall");
  if (cancel) cancel(thread, 0);
}

thread_local CallDeadline* innermost = nullptr;

}  // namespace

// Without a watch the calls are not bounded; without cancellation neither, and both are refused
// only where the system lacks memory.
CallDeadline::CallDeadline(DWORD milliseconds)
    : time_(milliseconds),
      deadline_(GetTickCount() + milliseconds),
      watch_([this] { Watch(); }),
      cancellable_(SUCCEEDED(CoEnableCallCancellation(nullptr))),
      outer_(std::exchange(innermost, this)) {}

CallDeadline::~CallDeadline() {
  stop_.Set();
  watch_.Join();
  innermost = outer_;
  if (cancellable_) CoDisableCallCancellation(nullptr);
}

CallDeadline* CallDeadline::OfThisThread() { return innermost; }

void CallDeadline::Set(DWORD deadline) {
  const base::ScopedLock locked{lock_};
  deadline_ = deadline;
}

void CallDeadline::Renew() {
  const base::ScopedLock locked{lock_};
  deadline_ = GetTickCount() + time_;
  expired_ = false;
}

void CallDeadline::End() {
  const base::ScopedLock locked{lock_};
  deadline_ = GetTickCount();
  expired_ = true;
}

bool CallDeadline::IsUp() const { return static_cast<LONG>(GetTickCount() - deadline_) >= 0; }

// A call that starts after the time is up is cancelled on the next round.
void CallDeadline::Watch() {
  while (!stop_.Wait(kWatchInterval)) {
    const base::ScopedLock locked{lock_};
    if (!IsUp()) continue;
    expired_ = true;
    CancelPendingCall(caller_);
  }
}

}  // namespace storage
