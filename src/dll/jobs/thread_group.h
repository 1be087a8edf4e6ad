#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <vector>

#include "base/event.h"
#include "base/thread.h"

// Threads that run one routine in the locale of the thread that made them. They begin suspended.
class CThreadGroup {
 public:
  // Two groups can be awaited together.
  static constexpr int kMaxThreads = MAXIMUM_WAIT_OBJECTS / 2;

  // The group is false when a thread could not be created.
  CThreadGroup(int count, std::function<void()> routine);
  CThreadGroup(const CThreadGroup&) = delete;
  CThreadGroup& operator=(const CThreadGroup&) = delete;
  // Waits for the threads. If they were never resumed, they end without running the routine.
  ~CThreadGroup();

  explicit operator bool() const { return complete_; }
  const std::vector<base::Thread>& threads() const { return threads_; }

  void ResumeAll();
  void SuspendAll();
  void TerminateAll();
  void SetPriority(int priority);

  // Whether all threads of these groups have ended in time. Null groups are passed over.
  static bool Wait(std::initializer_list<const CThreadGroup*> groups, DWORD milliseconds);
  // Whether all threads have ended or `cut` is set, within the time; one wait, not a poll.
  bool WaitUnless(const base::Event& cut, DWORD milliseconds) const;

 private:
  void Release(bool run);

  const std::function<void()> routine_;
  const LCID locale_ = GetThreadLocale();
  base::Event released_;
  std::atomic<bool> resumed_once_ = false;
  bool suspended_ = true;
  bool complete_ = false;
  std::vector<base::Thread> threads_;  // Last, so that they end before the rest goes.
};

// Tells the first and the last of a known number of threads that go through one phase of work,
// exactly once each, however they interleave.
class ThreadPhase {
 public:
  // Before any of the threads runs.
  void Expect(int thread_count) { running_ = thread_count; }

  // The first caller runs `on_first`, and nobody returns before that is done.
  void Enter(const std::function<void()>& on_first);
  void WaitUntilEntered() const { entered_.Wait(); }

  // True for the last of the expected threads.
  bool Leave() { return --running_ == 0; }

  // The expected threads that have not left yet.
  int running() const { return running_; }

 private:
  std::atomic<int> running_ = 0;
  std::atomic<bool> has_first_ = false;
  base::Event entered_;
};
