#include "src/dll/jobs/multi_threading.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "src/dll/jobs/settings.h"
#include "src/dll/system/os_info.h"

namespace {

constexpr uint32_t kPreAnalysisHeadStart = 500;

}  // namespace

bool WaitForCriticalSection(CCriticalSection& lock, int retries) {
  while (!lock.TryEnter()) {
    if (retries != kTryForEver && retries-- <= 0) return false;
    Sleep(1);
  }
  return true;
}

CMultiThreading::CMultiThreading(bool analyze_only)
    : analyze_only_(analyze_only),
      thread_limit_(Settings().thread_limit),
      head_start_(Settings().analysis_head_start),
      // With no pause at all the host's thread would keep the workers from the progress lock.
      update_interval_(std::max<uint32_t>(Settings().update_interval, 1)) {}

bool CMultiThreading::StartProcessing() {
  LogScope scope{L"CMultiThreading::StartProcessing", LogScope::kOuter};
  OnStart();
  if (!RunPhases()) {
    scope.Dismiss();
    return false;
  }
  OnEnd();
  return !failed_;
}

int CMultiThreading::GetThreadCount() const {
  return std::clamp(std::min(thread_limit_, GetProcessorCount()), 1, CThreadGroup::kMaxThreads);
}

void CMultiThreading::OnFirstAnalysisStarted() {
  const CScopedLock lock{job_lock_};
  analysis_group_->SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
}

void CMultiThreading::OnLastAnalysisEnded() {
  const CScopedLock lock{job_lock_};
  if (erase_group_) erase_group_->SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
}

void CMultiThreading::OnFirstEraseStarted() {
  const CScopedLock lock{job_lock_};
  erase_group_->SetPriority(analysis_.running() > 0 ? THREAD_PRIORITY_LOWEST
                                                    : THREAD_PRIORITY_ABOVE_NORMAL);
}

bool CMultiThreading::WaitForPreAnalysis(DWORD milliseconds) const {
  return CThreadGroup::Wait({pre_analysis_group_.get()}, milliseconds);
}

bool CMultiThreading::WaitForAnalysis(DWORD milliseconds) const {
  return CThreadGroup::Wait({analysis_group_.get()}, milliseconds);
}

bool CMultiThreading::WaitForWorkers(DWORD milliseconds) const {
  return CThreadGroup::Wait({analysis_group_.get(), erase_group_.get()}, milliseconds);
}

void CMultiThreading::LogEarlyEnd(const wchar_t* function) {
  Log(kLogAudit, L"%s (id:%d):  Beendet sich (gewollt) vorzeitig.", function, GetCurrentThreadId());
}

const CThreadGroup* CMultiThreading::StartAnalysis() {
  analysis_.Expect(GetThreadCount());
  return Start(analysis_group_, GetThreadCount(), [this] { RunAnalysisThread(); });
}

const CThreadGroup* CMultiThreading::StartErase() {
  erase_.Expect(GetThreadCount());
  return Start(erase_group_, GetThreadCount(), [this] { RunEraseThread(); });
}

const CThreadGroup* CMultiThreading::Start(Group& group, int count, std::function<void()> routine) {
  Group created = std::make_unique<CThreadGroup>(count, std::move(routine));
  if (!*created) {
    failed_ = true;
    return nullptr;
  }
  const CScopedLock lock{job_lock_};
  group = std::move(created);
  group->ResumeAll();
  return group.get();
}

// False when it did not get as far as the analysis.
bool CMultiThreading::RunPhases() {
  const base::ScopeExit join{[this] {
    WaitForWorkers();
    WaitForPreAnalysis();
  }};
  if (!Start(pre_analysis_group_, 1, [this] { Run(&CMultiThreading::PreAnalyze); })) return false;
  UpdateWhileRunning(*pre_analysis_group_, kPreAnalysisHeadStart, analysis_wanted_);
  if (!StartAnalysis()) return false;
  if (!analyze_only_) {
    UpdateWhileRunning(*analysis_group_, head_start_, erase_wanted_);
    OnEraseDue();
    StartErase();
  }
  for (DWORD pause = 0; !WaitForWorkers(pause); pause = update_interval_) {
    Update(UpdateKind::kReport);
  }
  return true;
}

// The budget is spent in whole update intervals; a cut ends the one in hand at once.
void CMultiThreading::UpdateWhileRunning(const CThreadGroup& group, uint32_t budget,
                                         const base::Event& cut_short) {
  while (budget > 0 && !group.WaitUnless(cut_short, 0)) {
    Update(UpdateKind::kReport);
    const uint32_t interval = std::min(budget, update_interval_);
    group.WaitUnless(cut_short, interval);
    budget -= interval;
  }
}

void CMultiThreading::RunAnalysisThread() {
  analysis_.Enter([this] { Run(&CMultiThreading::OnFirstAnalysisStarted); });
  Run(&CMultiThreading::Analyze);
  if (analysis_.Leave()) Run(&CMultiThreading::OnLastAnalysisEnded);
}

void CMultiThreading::RunEraseThread() {
  analysis_.WaitUntilEntered();
  erase_.Enter([this] { Run(&CMultiThreading::OnFirstEraseStarted); });
  Run(&CMultiThreading::Erase);
  if (!erase_.Leave()) return;
  WaitForAnalysis();
  Run(&CMultiThreading::OnLastEraseEnded);
}

void CMultiThreading::Run(void (CMultiThreading::*step)()) noexcept {
  try {
    (this->*step)();
  } catch (...) {
    failed_ = true;
  }
}
