#include "src/dll/jobs/file_moving.h"

#include "base/text.h"
#include "engine/files/erase.h"
#include "engine/move/secure_move.h"
#include "src/dll/system/folder_walk.h"
#include "src/dll/system/paths.h"

namespace {

using Record = LISTMOVE_CALLBACK;
using engine::Operation;

constexpr DWORD kFolderAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED;
constexpr DWORD kFileAttributes = kFolderAttributes | FILE_ATTRIBUTE_REPARSE_POINT;

// From here the engine would go on to another object.
bool IsBetweenObjects(const engine::ProgressReport& report) {
  if (report.operation == Operation::kPassEnd) return false;
  return report.item_finished || report.operation == Operation::kCountObjects ||
         report.status != STATUS_SUCCESS;
}

// Whether the path is the object's own, or that of one of its streams or of something in it.
bool BelongsTo(std::wstring_view path, std::wstring_view object) {
  if (!path.starts_with(object)) return false;
  return path.size() == object.size() || object.ends_with(L'\\') || path[object.size()] == L':';
}

}  // namespace

CFileMoving::CFileMoving(std::wstring list, std::wstring target, uint32_t method, bool analyze_only,
                         MoveCallback callback)
    : CMultiThreading(analyze_only),
      list_text_(std::move(list)),
      target_(std::move(target)),
      method_(method),
      host_(callback) {}

void CFileMoving::OnStart() { AnnounceStart(KVQX_PHASE_JOB_STARTING, KVQX_PHASE_JOB_RUNNING); }
// The host takes the report just before the end for the outcome, so the result comes after the
// end of the erase phase.
void CFileMoving::OnEnd() {
  ReportResult();
  AnnounceEnd(KVQX_PHASE_JOB_RUNNING, KVQX_PHASE_JOB_ENDED);
}

void CFileMoving::OnFirstAnalysisStarted() {
  AnnounceStart(KVQX_PHASE_ANALYSIS_STARTING, KVQX_PHASE_ANALYSIS_RUNNING);
  CMultiThreading::OnFirstAnalysisStarted();
}

void CFileMoving::OnLastAnalysisEnded() {
  AnnounceEnd(KVQX_PHASE_ANALYSIS_RUNNING, KVQX_PHASE_ANALYSIS_ENDED);
  CMultiThreading::OnLastAnalysisEnded();
}

void CFileMoving::OnFirstEraseStarted() {
  AnnounceStart(KVQX_PHASE_ERASE_STARTING, KVQX_PHASE_ERASE_RUNNING);
  CMultiThreading::OnFirstEraseStarted();
}

void CFileMoving::OnLastEraseEnded() {
  AnnounceEnd(KVQX_PHASE_ERASE_RUNNING, KVQX_PHASE_ERASE_ENDED);
}

void CFileMoving::AnnounceStart(uint32_t starting, uint32_t running) {
  const auto lock = host_.Lock();
  uint32_t& phases = host_.record().phases;
  phases |= starting;
  host_.Report();
  phases = (phases & ~starting) | running;
}

void CFileMoving::AnnounceEnd(uint32_t running, uint32_t ended) {
  const auto lock = host_.Lock();
  uint32_t& phases = host_.record().phases;
  phases = (phases & ~running) | ended;
  host_.Report();
  phases &= ~ended;
}

void CFileMoving::Update(UpdateKind kind) {
  const auto lock = host_.Lock();
  if (kind == UpdateKind::kReport) host_.SetProgress(host_.record().total, host_.record().done);
  host_.Update(L"CFileMoving::Update", kind);
}

void CFileMoving::Analyze() {
  const LogScope scope{L"CFileMoving::Analyze"};
  std::unique_ptr<engine::CEraseContext> context;
  while (const std::optional<ListEntry> entry = NextListEntry()) {
    if (const Outcome refused = entry->refusal(); refused.failed()) {
      uint32_t none = ERROR_SUCCESS;
      refused_entry_error_.compare_exchange_strong(none, refused.win32_error);
      ReportObject(entry->nt_path.c_str(), refused);
      continue;
    }
    if (!context) context = CUrm::CreateQuorvidex(method_);
    if (!context) continue;  // The entry is moved unmeasured.
    if (entry->is_folder && !IsLink(entry->text)) AnalyzeDirectoryRecursive(*context, entry->text);
    AnalyzeFile(*context, entry->nt_path);
  }
}

// Takes the next entry, and collects it for the move.
std::optional<ListEntry> CFileMoving::NextListEntry() {
  if (host_.aborted()) return std::nullopt;
  const CScopedLock lock{list_lock_};
  std::optional<ListEntry> entry = list_.NextListEntry();
  if (entry && !entry->refusal().failed()) collected_.AppendCopy(entry->nt_path);
  return entry;
}

void CFileMoving::AnalyzeDirectoryRecursive(engine::CEraseContext& context,
                                            const std::wstring& folder) {
  const auto analyze_file = [&](const FolderEntry& entry) {
    if (host_.aborted()) return WalkStep::kStop;
    if (entry.is_folder()) {
      return entry.HasOnly(kFolderAttributes) ? WalkStep::kEnter : WalkStep::kNext;
    }
    if (entry.HasOnly(kFileAttributes)) {
      Log(kLogDetail, L"%s - Dir: \"%s\", File: \"%s\", Attr: 0x%08X",
          L"CFileMoving::AnalyzeDirectoryRecursive", entry.folder.c_str(), entry.name.c_str(),
          entry.attributes);
      AnalyzeFile(context, entry.path());
    }
    return WalkStep::kNext;
  };
  WalkFolder(folder, analyze_file, [&](const std::wstring& done) { AnalyzeFile(context, done); });
}

// Measures one file or folder, and updates the host.
void CFileMoving::AnalyzeFile(engine::CEraseContext& context, const std::wstring& path) {
  if (host_.aborted()) return;
  const std::wstring nt_path = MakeNtPath(path);
  uint64_t size = 0;
  const Outcome outcome =
      Outcome::Of(engine::AnalyzeFile(context, nt_path.c_str(), &size), context);

  const auto lock = host_.Lock();
  ++host_.record().analyzed_objects;
  if (outcome.failed()) {
    Log(kLogError,
        L"\tAnalyzeFile fehlgeschlagen! Datei: \"%s\", Quorvidex Error: (%d), Win32Error: 0x%08X",
        nt_path.c_str(), outcome.result, outcome.win32_error);
  } else {
    host_.record().total += (context.GetPassCount() + 1) * size;  // The copy is a pass too.
    Log(kLogProgress, L"\tDatei analysiert! Datei: \"%s\"", nt_path.c_str());
  }
  if (analyze_only()) ReportObject(nt_path.c_str(), outcome);
  Update(UpdateKind::kReport);
}

void CFileMoving::Erase() {
  constexpr const wchar_t* kName = L"CFileMoving::Erase";
  LogScope scope{kName};
  if (move_taken_.exchange(true)) {
    scope.Dismiss();
    return LogEarlyEnd(kName);
  }
  WaitForAnalysis();

  const Outcome outcome = Move();
  if (outcome.failed()) {
    Log(kLogError, L"\tSecureMove fehlgeschlagen! Quorvidex Error: (%d), Win32Error: 0x%08X",
        outcome.result, outcome.win32_error);
  }
  const auto lock = host_.Lock();
  // Whatever became of each object, the move is through with all of them.
  if (reached_the_end_ && !host_.aborted()) host_.record().done = host_.record().total;
  host_.record().objects_done = host_.record().analyzed_objects;
  result_ = outcome;
}

void CFileMoving::ReportResult() {
  const auto lock = host_.Lock();
  if (!result_) return;
  const auto failure = host_.Showing(*result_);
  const auto final_report = host_.Showing(&Record::object_finished, true);
  Update(UpdateKind::kReport);
}

Outcome CFileMoving::Move() {
  if (host_.aborted()) return kCancelled;
  const std::unique_ptr<engine::CEraseContext> context = CUrm::CreateQuorvidex(method_);
  if (!context || has_failed()) return kNoMemory;
  if (!IsFullPath(target_)) return kNotAFullPath;
  const std::wstring target = WithTrailingBackslash(MakeNtPath(target_));
  if (target.size() > base::kMaxNtTextLength) return kPathTooLong;

  Log(kLogAudit, L"\tTarget: %s", target.c_str());
  host_.StartClock();
  const engine::Result result = SecureMove(*context, &collected_, target.c_str(),
                                           QuorvidexNativeCallback, QuorvidexMoveNotificat, this);
  if (result == engine::kStopped) return kCancelled;
  reached_the_end_ = result == engine::kOk || result == engine::kFailed;
  if (result == engine::kOk && refused_entry_error_ != ERROR_SUCCESS) {
    return {engine::kFailed, refused_entry_error_};
  }
  return Outcome::Of(result, *context);
}

bool CFileMoving::QuorvidexNativeCallback(void* job, const engine::ProgressReport& report) {
  return static_cast<CFileMoving*>(job)->OnProgress(report);
}

bool CFileMoving::OnProgress(const engine::ProgressReport& report) {
  const std::wstring_view path = report.path ? report.path : L"";
  if (report.status != STATUS_SUCCESS) {
    // What fails while the list is counted is tried, and told, again when it is moved. The walk
    // then closes an object with the failure that the object has told already.
    const bool told = report.operation == Operation::kCountObjects ||
                      (!path.empty() && path == failure_told_for_);
    if (report.operation != Operation::kCountObjects) {
      NoteFailure(path);
      failure_told_for_ = path;
    }
    if (!told) ReportObject(report.path, LogEngineStatus(report.status));
  } else if (report.operation == Operation::kMove || report.operation == Operation::kWipeFile) {
    CountProgress(report);
    // The engine is finished with an object that has failed too, but that one was not moved.
    const bool failed = object_in_hand_failed_ || BelongsTo(last_failed_path_, path);
    if (report.item_finished && !failed) ReportObject(report.path, {});
  } else if (report.operation == Operation::kPassEnd) {
    Update(UpdateKind::kAskOnly);
  }
  if (report.item_finished) {
    progress_ = {};
    object_in_hand_failed_ = false;
    failure_told_for_.clear();
  }
  return IsBetweenObjects(report) ? !host_.aborted() : !host_.aborted_at_once();
}

// A failure without a path keeps the last one that had a path: the folder around that stays too.
void CFileMoving::NoteFailure(std::wstring_view path) {
  if (path.empty()) {
    object_in_hand_failed_ = true;
  } else {
    last_failed_path_ = path;
  }
}

void CFileMoving::CountProgress(const engine::ProgressReport& report) {
  const auto lock = host_.Lock();
  Record& record = host_.record();
  record.objects_done = static_cast<uint32_t>(report.items_done);
  record.pass_index = report.pass_index;
  record.pass_count = report.pass_count;
  record.done += progress_.Advance(report);
}

// The object has failed, or else it is finished. A failure may come without a path.
void CFileMoving::ReportObject(const wchar_t* nt_path, Outcome outcome) {
  const std::wstring dos_path = MakeDosPath(nt_path ? nt_path : L"");
  const auto lock = host_.Lock();
  const auto failure = host_.Showing(outcome);
  const auto finished = host_.Showing(&Record::object_finished, !outcome.failed());
  const auto path = host_.Showing(&Record::object_path, nt_path ? dos_path.c_str() : nullptr);
  Update(UpdateKind::kReport);
}
