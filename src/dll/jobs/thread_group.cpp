#include "src/dll/jobs/thread_group.h"

#include <array>

#include "base/scope_exit.h"

CThreadGroup::CThreadGroup(int count, std::function<void()> routine)
    : routine_(std::move(routine)) {
  if (count > kMaxThreads) return;
  base::ScopeExit release_on_exception{[this] { released_.Set(); }};
  threads_.reserve(count);
  for (int index = 0; index < count; ++index) {
    threads_.emplace_back([this] {
      released_.Wait();
      if (!resumed_once_) return;
      SetThreadLocale(locale_);
      routine_();
    });
    if (!threads_.back()) break;
  }
  complete_ = !threads_.empty() && threads_.back();
  release_on_exception.Dismiss();
}

CThreadGroup::~CThreadGroup() { Release(/*run=*/false); }

void CThreadGroup::ResumeAll() { Release(/*run=*/true); }

void CThreadGroup::SuspendAll() {
  if (std::exchange(suspended_, true)) return;
  for (const base::Thread& thread : threads_) SuspendThread(thread.get());
}

void CThreadGroup::TerminateAll() {
  suspended_ = true;
  for (const base::Thread& thread : threads_) TerminateThread(thread.get(), 0);
}

void CThreadGroup::SetPriority(int priority) {
  for (const base::Thread& thread : threads_) SetThreadPriority(thread.get(), priority);
}

bool CThreadGroup::Wait(std::initializer_list<const CThreadGroup*> groups, DWORD milliseconds) {
  std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles;
  DWORD count = 0;
  for (const CThreadGroup* group : groups) {
    if (group == nullptr) continue;
    for (const base::Thread& thread : group->threads_) handles.at(count++) = thread.get();
  }
  return count == 0 ||
         WaitForMultipleObjects(count, handles.data(), TRUE, milliseconds) != WAIT_TIMEOUT;
}

// A thread that has ended leaves the wait, so that the next round waits for the rest alone.
bool CThreadGroup::WaitUnless(const base::Event& cut, DWORD milliseconds) const {
  std::vector<HANDLE> handles{cut.get()};
  for (const base::Thread& thread : threads_) handles.push_back(thread.get());
  const DWORD start = GetTickCount();
  DWORD left = milliseconds;
  while (handles.size() > 1) {
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, left);
    if (woken == WAIT_TIMEOUT) return false;
    const DWORD index = woken - WAIT_OBJECT_0;
    // A wait that fails is not repeated, lest it spin.
    if (index == 0 || index >= handles.size()) return true;
    handles.erase(handles.begin() + index);
    if (milliseconds != INFINITE) {
      const DWORD waited = GetTickCount() - start;
      left = waited < milliseconds ? milliseconds - waited : 0;
    }
  }
  return true;
}

// Until their first release the threads are not suspended by the system but wait for an event, so
// that they can also be let go without running the routine.
void CThreadGroup::Release(bool run) {
  if (!std::exchange(suspended_, false)) return;
  if (resumed_once_) {
    for (const base::Thread& thread : threads_) ResumeThread(thread.get());
  } else {
    resumed_once_ = run;
    released_.Set();
  }
}

void ThreadPhase::Enter(const std::function<void()>& on_first) {
  if (has_first_.exchange(true)) return WaitUntilEntered();
  const base::ScopeExit let_others_in{[this] { entered_.Set(); }};
  on_first();
}
