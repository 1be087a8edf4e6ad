// The base of every job: one pre-analysis thread, then analysis threads, then erase threads, while
// the host's thread reports the progress.
#pragma once

#include <atomic>
#include <memory>

#include "base/lock.h"
#include "src/dll/jobs/host_link.h"
#include "src/dll/jobs/thread_group.h"

using CCriticalSection = base::CriticalSection;
using CScopedLock = base::ScopedLock;

inline constexpr int kTryForEver = -1;

// Tries to enter the lock, and again every millisecond. True when the caller holds it.
[[nodiscard]] bool WaitForCriticalSection(CCriticalSection& lock, int retries);

// The notifications come exactly once each, in this order: OnStart, OnFirstAnalysisStarted, then
// OnLastAnalysisEnded and OnFirstEraseStarted either way round, OnLastEraseEnded, OnEnd. No thread
// of a group begins its work before the group's first notification has returned.
class CMultiThreading {
 public:
  explicit CMultiThreading(bool analyze_only);
  CMultiThreading(const CMultiThreading&) = delete;
  CMultiThreading& operator=(const CMultiThreading&) = delete;
  virtual ~CMultiThreading() = default;

  // Runs the job, once, and returns when all its threads have ended. False when a thread could not
  // be created or was ended by an exception.
  bool StartProcessing();

  // The threads of the analysis, and those of the erase.
  int GetThreadCount() const;
  void SetThreadLimit(int limit) { thread_limit_ = limit; }

 protected:
  virtual void OnStart() {}
  virtual void OnEnd() {}
  // On the host's thread, when the head start is over and before there is any erase thread.
  virtual void OnEraseDue() {}
  // These three give the analysis priority over the erase while it lasts.
  virtual void OnFirstAnalysisStarted();
  virtual void OnLastAnalysisEnded();
  virtual void OnFirstEraseStarted();
  virtual void OnLastEraseEnded() {}

  // The analysis starts after half a second at the latest, and the erase after the head start. The
  // erase threads start after an abort too, and must look at it themselves.
  virtual void PreAnalyze() {}
  virtual void Analyze() {}
  virtual void Erase() {}
  virtual void Update(UpdateKind) {}

  bool analyze_only() const { return analyze_only_; }
  uint32_t head_start() const { return head_start_; }
  uint32_t update_interval() const { return update_interval_; }
  int running_analysis_threads() const { return analysis_.running(); }
  int running_erase_threads() const { return erase_.running(); }

  // For the threads of a later group. True when the earlier one has ended.
  bool WaitForPreAnalysis(DWORD milliseconds = INFINITE) const;
  bool WaitForAnalysis(DWORD milliseconds = INFINITE) const;

  // For threads that cannot go on before the next group takes over some of their work: that group
  // starts within a few milliseconds, even if its head start is not over.
  void StartAnalysisEarly() { analysis_wanted_.Set(); }
  void StartEraseEarly() { erase_wanted_.Set(); }

  // For a thread that leaves the rest of its group's work to another.
  static void LogEarlyEnd(const wchar_t* function);

  // The steps of StartProcessing, for a job that keeps a schedule of its own. It must not return,
  // nor throw, before WaitForWorkers has been true. The first two give null on failure.
  const CThreadGroup* StartAnalysis();
  const CThreadGroup* StartErase();
  bool WaitForWorkers(DWORD milliseconds = INFINITE) const;
  bool has_failed() const { return failed_; }

 private:
  using Group = std::unique_ptr<CThreadGroup>;

  const CThreadGroup* Start(Group& group, int count, std::function<void()> routine);
  bool RunPhases();
  // Until the group has ended, the budget is spent or `cut_short` is set.
  void UpdateWhileRunning(const CThreadGroup& group, uint32_t budget, const base::Event& cut_short);
  void RunAnalysisThread();
  void RunEraseThread();
  void Run(void (CMultiThreading::*step)()) noexcept;

  const bool analyze_only_;
  int thread_limit_;
  const uint32_t head_start_;
  const uint32_t update_interval_;
  std::atomic<bool> failed_ = false;
  ThreadPhase analysis_;
  ThreadPhase erase_;
  base::Event analysis_wanted_;
  base::Event erase_wanted_;

  CCriticalSection job_lock_;  // Guards the groups while they come into being.
  Group pre_analysis_group_;
  Group analysis_group_;
  Group erase_group_;
};
