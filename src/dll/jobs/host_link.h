// A job's line to its host: the record, the callback, the progress lock and the abort protocol.
#pragma once

#include <atomic>

#include "base/lock.h"
#include "base/scope_exit.h"
#include "kvqxurm.h"
#include "src/dll/jobs/progress.h"
#include "src/dll/jobs/urm.h"
#include "src/dll/log/library_log.h"

enum class UpdateKind {
  kReport,   // Work out the progress and hand the record over.
  kAskOnly,  // Call without a record, only to learn whether to go on.
};

// The record has the fields percent, remaining_seconds, error, engine_result and win32_error. Where
// it has abort and immediate_abort, they are kept up to date too.
template <typename Record>
class HostLink {
 public:
  using Callback = int(KVQX_CALLBACK*)(const Record*);

  explicit HostLink(Callback callback) : callback_(callback) {
    record_.remaining_seconds = kNoEstimate;
  }

  // The progress lock. Hold it while using record(), and across the steps of one report. The
  // functions below take it themselves.
  base::ScopedLock Lock() { return base::ScopedLock{lock_}; }
  Record& record() { return record_; }

  // The host has answered 0: no further object or step may begin.
  bool aborted() const { return abort_; }
  // It has done so again: the engine must break off what it is doing.
  bool aborted_at_once() const { return immediate_abort_; }

  // Hands the record over and tells whether the host wants to go on, without acting on that.
  bool Notify() { return Call(&record_); }
  // These two apply the abort protocol to the answer.
  void Report() { Ask(&record_); }
  void AskToGoOn() { Ask(nullptr); }

  // Starts the clock of the estimate; until then it runs from the job's construction.
  void StartClock() { start_tick_ = GetTickCount(); }
  uint32_t start_tick() const { return start_tick_; }

  void SetProgress(int64_t total, int64_t done) {
    const auto lock = Lock();
    record_.remaining_seconds = EstimateRemainingSeconds(total, done, GetTickCount() - start_tick_,
                                                         record_.remaining_seconds);
    record_.percent = ComputePercent(total, done);
  }

  // Calls the host, and logs the job's progress line in the name of `function`.
  void Update(const wchar_t* function, UpdateKind kind) {
    const auto lock = Lock();
    Ask(kind == UpdateKind::kReport ? &record_ : nullptr);
    Log(kLogProgress, L"%s (id:%d) P:%d %%, R:%d sec, Abbruch: %s, Sofortabbruch: %s", function,
        GetCurrentThreadId(), record_.percent, record_.remaining_seconds, abort_ ? L"JA" : L"NEIN",
        immediate_abort_ ? L"JA" : L"NEIN");
  }

  // For one report, under the lock: the record shows the outcome as long as the result lives.
  [[nodiscard]] auto Showing(Outcome outcome) {
    SetOutcome(outcome);
    return base::ScopeExit{[this] { SetOutcome({}); }};
  }

  // Likewise for any one field, which is zero afterwards.
  template <typename Field>
  [[nodiscard]] auto Showing(Field Record::*field, std::type_identity_t<Field> value) {
    record_.*field = value;
    return base::ScopeExit{[this, field] { record_.*field = {}; }};
  }

 private:
  bool Call(const Record* record) {
    const auto lock = Lock();
    return callback_ == nullptr || callback_(record) != 0;
  }

  void Ask(const Record* record) {
    const auto lock = Lock();
    if (Call(record)) return;
    immediate_abort_ = abort_.exchange(true);
    if constexpr (requires { record_.immediate_abort; }) {
      record_.abort = abort_;
      record_.immediate_abort = immediate_abort_;
    }
  }

  void SetOutcome(Outcome outcome) {
    record_.error = outcome.failed();
    record_.engine_result = outcome.result;
    record_.win32_error = outcome.win32_error;
  }

  const Callback callback_;
  base::CriticalSection lock_;
  Record record_{};
  std::atomic<bool> abort_ = false;
  std::atomic<bool> immediate_abort_ = false;
  std::atomic<uint32_t> start_tick_ = GetTickCount();
};
