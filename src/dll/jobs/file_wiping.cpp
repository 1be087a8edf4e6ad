#include "src/dll/jobs/file_wiping.h"

#include "base/scope_exit.h"
#include "base/text.h"
#include "engine/files/erase.h"
#include "src/dll/jobs/registry_items.h"
#include "src/dll/system/time_value.h"

namespace {

using Status = FileWipingStatus;

constexpr wchar_t kProcess[] = L"CFileWiping::Process";
constexpr wchar_t kAnalyzeThread[] = L"CFileWiping::AnalyzeThread";
constexpr wchar_t kEraseThread[] = L"CFileWiping::EraseThread";

constexpr uint32_t kLastMethod = KVQX_METHOD_ZEROS;
constexpr uint64_t kRegistryEntrySize = 100;

void LogEntries(const wchar_t* list) {
  if (!GetLog().Passes(kLogProgress)) return;
  Log(kLogProgress, L"%s Objektliste:", kProcess);
  int number = 0;
  for (const std::wstring& entry : base::Split(list, kListSeparator)) {
    Log(kLogProgress, L"\tObject %5d: \"%s\"", ++number, entry.c_str());
  }
}

bool LogStarted(const CThreadGroup* group, const wchar_t* format) {
  if (group == nullptr) return false;
  for (const base::Thread& thread : group->threads()) Log(kLogAudit, format, kProcess, thread.id());
  return true;
}

}  // namespace

// One thread's dealings with the engine. Its context serves all the entries that the thread takes.
class CFileWiping::Worker {
 public:
  Worker(CFileWiping& job, const wchar_t* name) : job_(job), host_(*job.host_), name_(name) {}

  // After a failure the engine refuses the object, and the next entry tries again.
  Outcome Prepare() {
    if (!context_) context_.emplace();
    if (pass_count() > 0) return {};
    return PrepareContext(*context_, job_.method_, name_);
  }

  void Analyze(const ListEntry& entry) {
    uint64_t size = entry.is_registry ? kRegistryEntrySize : 0;
    Outcome outcome = entry.refusal();
    if (!outcome.failed() && !entry.is_registry) {
      outcome = Outcome::Of(AnalyzeFile(*context_, entry.nt_path.c_str(), &size), *context_);
    }
    job_.ReportAnalyzed(entry, outcome.failed() ? 0 : size, pass_count(), outcome);
  }

  void Erase(const ListEntry& entry) {
    progress_ = {};
    const Outcome outcome = Remove(entry);
    const uint64_t size = entry.is_registry
                              ? kRegistryEntrySize
                              : progress_.written() / std::max<uint32_t>(pass_count(), 1);
    job_.ReportErased(entry, outcome.failed() ? 0 : size, outcome);
  }

 private:
  uint32_t pass_count() const { return context_->GetPassCount(); }

  Outcome Remove(const ListEntry& entry) {
    if (const Outcome refused = entry.refusal(); refused.failed()) return refused;
    if (entry.is_registry) return RemoveFromRegistry(entry);
    EntryFolder folder;
    if (const Outcome refused = job_.FindEntryFolder(entry, &folder); refused.failed()) {
      return refused;
    }
    // The engine then opens the entry by its name within that folder.
    context_->walk_folder = folder.handle;
    context_->walk_folder_path = folder.path;
    context_->walk_left_folder = folder.itself.get();
    const base::ScopeExit forget{[this] {
      context_->walk_folder = nullptr;
      context_->walk_folder_path = {};
      context_->walk_left_folder = nullptr;
    }};
    const wchar_t* const path = entry.nt_path.c_str();
    const Outcome outcome = Outcome::Of(
        entry.is_folder
            ? EraseDirectory(*context_, path, QuorvidexNativeCallback, this)
            : EraseFile(*context_, path, entry.is_shared, QuorvidexNativeCallback, this),
        *context_);
    return entry.is_shared && ComesOfSharing(outcome) ? Outcome{} : outcome;
  }

  // Another program may keep the name of a shared file, once its content is overwritten. And such a
  // file is opened without the right to delete, so the system calls the open that follows the
  // overwrite an invalid parameter. A file that was never overwritten has failed, whatever the
  // error.
  bool ComesOfSharing(Outcome outcome) const {
    if (outcome.result != engine::kFailed || !context_->overwritten) return false;
    return outcome.win32_error == ERROR_SHARING_VIOLATION ||
           outcome.win32_error == ERROR_INVALID_PARAMETER;
  }

  Outcome RemoveFromRegistry(const ListEntry& entry) {
    const bool gone = entry.is_folder ? DeleteRegistryKeyItem(entry.nt_path)
                                      : DeleteRegistryValueItem(entry.nt_path);
    const Outcome outcome = gone ? Outcome{} : Outcome{engine::kFailed, GetLastError()};
    const auto lock = host_.Lock();
    host_.record().done += pass_count() * kRegistryEntrySize;
    return outcome;
  }

  static bool QuorvidexNativeCallback(void* worker, const engine::ProgressReport& report) {
    return static_cast<Worker*>(worker)->OnProgress(report);
  }

  bool OnProgress(const engine::ProgressReport& report) {
    if (report.status != STATUS_SUCCESS) {
      LogEngineStatus(report.status);
    } else if (report.operation == engine::Operation::kWipeFile && !report.item_finished) {
      const auto lock = host_.Lock();
      host_.record().pass_index = report.pass_index;
      host_.record().pass_count = report.pass_count;
      host_.record().done += progress_.Advance(report);
    }
    return !host_.aborted_at_once();
  }

  CFileWiping& job_;
  HostLink<Status>& host_;
  const wchar_t* const name_;
  std::optional<engine::CEraseContext> context_;
  ObjectProgress progress_;
};

bool CFileWiping::Process(const wchar_t* list, uint32_t method, bool analyze_only,
                          FileWipingCallback callback) {
  const LogScope scope{kProcess, LogScope::kOuter};
  Log(kLogAudit, L"\tListe:%s, Meth:%d, Nur Analyze:%s, CB:%s", ValidOrNot(list != nullptr), method,
      YesOrNo(analyze_only), ValidOrNot(callback != nullptr));
  if (list == nullptr || method > kLastMethod) return false;

  analysis_list_.emplace(list, ListSyntax::kPathsAndMarks);
  erase_list_.emplace(list, ListSyntax::kPathsAndMarks);
  Status& record = host_.emplace(callback).record();
  record.callback = callback;
  record.method = method_ = method;
  record.analyze_only = only_analyze_ = analyze_only;

  if (!Announce(KVQX_PHASE_JOB_STARTING, KVQX_PHASE_JOB_RUNNING, 0, Answer::kOnlyReturned)) {
    return true;
  }
  LogEntries(list);
  RunThreads();
  Announce(KVQX_PHASE_JOB_ENDED, 0, record.phases, Answer::kOnlyReturned);
  return !has_failed();
}

void CFileWiping::RunThreads() {
  const base::ScopeExit join{[this] { WaitForWorkers(); }};
  if (!LogStarted(StartAnalysis(), L"%s : Analyzethread gestartet (id:%d)")) return;
  if (!only_analyze_) {
    WaitForAnalysis(head_start());
    host_->StartClock();
    file_pass_.Expect(GetThreadCount());
    LogStarted(StartErase(), L"%s : Löschthread gestartet (id:%d)");
  }
  while (!WaitForWorkers(update_interval())) Update(UpdateKind::kReport);
}

void CFileWiping::Update(UpdateKind kind) {
  const auto lock = host_->Lock();
  const Status& record = RecordForReport();
  host_->SetProgress(record.total, record.done);
  host_->Update(kProcess, kind);
}

void CFileWiping::OnFirstAnalysisStarted() {
  Announce(KVQX_PHASE_ANALYSIS_STARTING, KVQX_PHASE_ANALYSIS_RUNNING, 0, Answer::kAborts);
}

void CFileWiping::OnLastAnalysisEnded() {
  const auto lock = host_->Lock();
  analysis_moved_on_.Set();
  Announce(KVQX_PHASE_ANALYSIS_ENDED, 0, KVQX_PHASE_ANALYSIS_RUNNING, Answer::kAborts);
}

void CFileWiping::OnFirstEraseStarted() {
  const auto lock = host_->Lock();
  RecordForReport().erase_start_tick = host_->start_tick();
  Announce(KVQX_PHASE_ERASE_STARTING, KVQX_PHASE_ERASE_RUNNING, 0, Answer::kAborts);
}

void CFileWiping::OnLastEraseEnded() {
  const auto lock = host_->Lock();
  Status& record = RecordForReport();
  const bool reached_the_end = !host_->aborted() && !has_failed();
  erased_everything_ = reached_the_end && !has_failed_object_;
  if (reached_the_end) record.done = record.total;
  record.percent = ComputePercent(record.total, record.done);
  host_->Notify();
  Announce(KVQX_PHASE_ERASE_ENDED, 0, KVQX_PHASE_ERASE_RUNNING, Answer::kOnlyReturned);
  Log(kLogAudit, L"%s (id:%d): Vorgangende an die Gui gemeldet. Forschritt=%d%%, Step Flags=%08X",
      kEraseThread, GetCurrentThreadId(), record.percent, record.phases);
}

void CFileWiping::AnalyzeThread() {
  const LogScope scope{kAnalyzeThread};
  Worker worker{*this, kAnalyzeThread};
  while (const std::optional<ListEntry> entry = analysis_list_->NextListEntry()) {
    if (host_->aborted()) return;
    if (const Outcome outcome = worker.Prepare(); outcome.failed()) ReportFailure(outcome);
    worker.Analyze(*entry);
  }
}

void CFileWiping::ReportAnalyzed(const ListEntry& entry, uint64_t size, uint32_t pass_count,
                                 Outcome outcome) {
  const auto lock = host_->Lock();
  analyzed_ahead_.insert(entry.index);
  while (analyzed_ahead_.erase(analyzed_in_a_row_) > 0) ++analyzed_in_a_row_;
  if (std::exchange(erase_is_waiting_, false)) analysis_moved_on_.Set();

  Status& record = RecordForReport();
  ++record.analyzed_objects;
  record.total += pass_count * size;
  if (outcome.failed() && only_analyze_) {
    Log(kLogError, L"%s (id:%d): Analyze nicht erfolgreich!", kAnalyzeThread, GetCurrentThreadId());
    Log(kLogError, L"\tObject: %s, Quorvidex Fehler: %d, Win32 Fehler %d", entry.nt_path.c_str(),
        outcome.result, outcome.win32_error);
  }
  // Before an erase a failure is not worth a report: the erase tries the object all the same.
  const auto failure = host_->Showing(only_analyze_ ? outcome : Outcome{});
  const auto finished =
      host_->Showing(&Status::object_finished, only_analyze_ && !outcome.failed());
  const auto analyzed = host_->Showing(&Status::object_analyzed, true);
  const auto path = host_->Showing(&Status::object_path, entry.nt_path.c_str());
  const auto bytes = host_->Showing(&Status::object_size, size);
  host_->Report();
}

void CFileWiping::EraseThread() {
  const LogScope scope{kEraseThread};
  Worker worker{*this, kEraseThread};
  ErasePass(worker, Pass::kFiles);
  if (file_pass_.Leave()) {
    constexpr wchar_t kSwitching[] =
        L"%s (id:%d): Schalte in Ordner/Keys Löschmodus. m_bIsSkipSpecials=%d";
    Log(kLogAudit, kSwitching, kEraseThread, GetCurrentThreadId(), true);
    erase_list_->Rewind();
    ErasePass(worker, Pass::kFoldersAndKeys);
    Log(kLogAudit, kSwitching, kEraseThread, GetCurrentThreadId(), false);
    Log(kLogAudit, L"\tUmschalten nicht möglich. m_bIsSkipSpecials=%d", false);
  }
  Log(kLogAudit, L"%s (id:%d): Verlasse die erste Schleife. qxftData->iEraseThreadCount=%d",
      kEraseThread, GetCurrentThreadId(), running_erase_threads());
}

void CFileWiping::ErasePass(Worker& worker, Pass pass) {
  while (const std::optional<ListEntry> entry = erase_list_->NextListEntry()) {
    Log(kLogDetail, L"%s (id:%d): aktl. Pfad \"%s\", IsDir %d, IsReg %d, IsShared %d", kEraseThread,
        GetCurrentThreadId(), entry->nt_path.c_str(), entry->is_folder, entry->is_registry,
        entry->is_shared);
    const bool is_file = !entry->is_folder && !entry->is_registry;
    if (is_file != (pass == Pass::kFiles)) continue;

    const Outcome prepared = worker.Prepare();
    while (MustWaitForAnalysis(*entry)) analysis_moved_on_.Wait();
    if (!ReportStarting(*entry, prepared)) return;
    worker.Erase(*entry);
  }
}

// A thread may reset the event before another has seen it set, but only while the analysis runs,
// which then sets it again.
bool CFileWiping::MustWaitForAnalysis(const ListEntry& entry) {
  const auto lock = host_->Lock();
  const int analysis_threads = running_analysis_threads();
  if (analysis_threads == 0 || entry.index < analyzed_in_a_row_ ||
      analyzed_ahead_.contains(entry.index)) {
    return false;
  }
  Log(kLogError,
      L"%s (id:%d): Löschthread eingeholt! Analysieret %d, Gelöscht %d, Analyzethreads %d.",
      kEraseThread, GetCurrentThreadId(), host_->record().analyzed_objects,
      host_->record().erased_objects, analysis_threads);
  erase_is_waiting_ = true;
  analysis_moved_on_.Reset();
  return true;
}

// False when the host has asked to stop, in its answer to this report too. A context that could not
// be prepared is reported in place of the start; the erase then fails and says so too.
bool CFileWiping::ReportStarting(const ListEntry& entry, Outcome prepared) {
  const auto lock = host_->Lock();
  if (host_->aborted()) return false;
  if (prepared.failed()) {
    ReportFailure(prepared);
    return !host_->aborted();
  }
  RecordForReport();
  const auto starting = host_->Showing(&Status::object_starting, true);
  const auto path = host_->Showing(&Status::object_path, entry.nt_path.c_str());
  host_->Report();
  return !host_->aborted();
}

void CFileWiping::ReportErased(const ListEntry& entry, uint64_t size, Outcome outcome) {
  const auto lock = host_->Lock();
  Status& record = RecordForReport();
  ++record.erased_objects;
  if (outcome.failed()) {
    has_failed_object_ = true;
    Log(kLogError, L"%s (id:%d): Löschen nicht erfolgreich!", kEraseThread, GetCurrentThreadId());
    Log(kLogError, L"\tObject: %s, IsShared: %d, Quorvidex Fehler: %d, Win32 Error: 0x%08X",
        entry.nt_path.c_str(), entry.is_shared, outcome.result, outcome.win32_error);
  } else {
    record.percent = ComputePercent(record.total, record.done);
  }
  const auto failure = host_->Showing(outcome);
  const auto finished = host_->Showing(&Status::object_finished, true);
  const auto time = host_->Showing(&Status::finish_time, TimeValue::Now().seconds_since_1970());
  const auto path = host_->Showing(&Status::object_path, entry.nt_path.c_str());
  const auto bytes = host_->Showing(&Status::object_size, size);
  host_->Report();
}

void CFileWiping::ReportFailure(Outcome outcome) {
  const auto lock = host_->Lock();
  RecordForReport();
  const auto failure = host_->Showing(outcome);
  host_->Report();
}

bool CFileWiping::Announce(uint32_t announced, uint32_t started, uint32_t ended, Answer answer) {
  const auto lock = host_->Lock();
  Status& record = RecordForReport();
  record.phases = (record.phases & ~ended) | started | announced;
  const base::ScopeExit only_once{[&] { record.phases &= ~announced; }};
  const auto notification = host_->Showing(&Status::notification, true);
  if (answer == Answer::kOnlyReturned) return host_->Notify();
  host_->Report();
  return !host_->aborted();
}

Status& CFileWiping::RecordForReport() {
  Status& record = host_->record();
  record.analysis_cursor = analysis_list_->cursor();
  record.erase_cursor = erase_list_->cursor();
  record.running_analysis_threads = running_analysis_threads();
  record.running_erase_threads = running_erase_threads();
  return record;
}
