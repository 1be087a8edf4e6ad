#include "src/dll/jobs/free_space_wiping.h"

#include "base/scope_exit.h"
#include "base/text.h"
#include "engine/free_space/cluster_tips.h"
#include "engine/free_space/fat_entries.h"
#include "engine/free_space/fat_listing.h"
#include "engine/free_space/free_clusters.h"
#include "engine/free_space/mft_records.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/paths.h"
#include "src/dll/system/folder_walk.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/paths.h"

namespace {

using Record = FREESPACEWIPING_CALLBACK;
using engine::CEraseContext;
using engine::Operation;

// Leaves out what is compressed, sparse, offline or a link.
constexpr DWORD kListedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED;

template <typename Call>
Outcome CallEngine(CEraseContext* context, const Call& call) {
  return context != nullptr ? Outcome::Of(call(*context), *context) : kNoMemory;
}

// The folder that holds a listed file, within which the engine opens the file by its name. Another
// program may have put a junction to another volume at a folder's name since the listing, and what
// that leads to is no part of this volume's free space: so a folder is taken only when it is no
// reparse point and lies on the volume. A thread keeps it for the files that follow in it.
class TipFolder {
 public:
  explicit TipFolder(const std::wstring& volume) {
    base::UniqueHandle root;
    status_ = engine::OpenDirectory(&root, WithTrailingBackslash(volume));
    if (NT_SUCCESS(status_)) status_ = engine::GetVolumeDevicePath(root.get(), &device_);
  }

  // Has the engine open the file within its folder while it makes the call, and fails the file
  // when its folder is not on the volume.
  template <typename Call>
  Outcome Within(CEraseContext* context, const std::wstring& file, const Call& call) {
    if (context == nullptr) return kNoMemory;
    if (const NTSTATUS status = Open(engine::ParentOf(file)); !NT_SUCCESS(status)) {
      return {engine::kOpenFailed, RtlNtStatusToDosError(status)};
    }
    context->walk_folder = folder_.get();
    context->walk_folder_path = path_;
    const base::ScopeExit forget{[context] {
      context->walk_folder = nullptr;
      context->walk_folder_path = {};
    }};
    return Outcome::Of(call(*context), *context);
  }

 private:
  NTSTATUS Open(std::wstring_view path) {
    if (!NT_SUCCESS(status_)) return status_;
    if (folder_ && path == path_) return STATUS_SUCCESS;
    folder_.reset();
    path_.clear();
    base::UniqueHandle folder;
    RETURN_IF_FAILED(
        engine::OpenDirectory(&folder, path, engine::FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
    RETURN_IF_FAILED(RefuseReparsePoint(folder.get()));
    std::wstring device;
    RETURN_IF_FAILED(engine::GetVolumeDevicePath(folder.get(), &device));
    if (!base::EqualsIgnoreCase(device, device_)) return STATUS_NOT_SAME_DEVICE;
    folder_ = std::move(folder);
    path_ = path;
    return STATUS_SUCCESS;
  }

  // The listing enters no folder that is a reparse point of any kind. A query that fails is the
  // folder's failure, and its files fail with what went wrong, not as if they lay behind a link.
  static NTSTATUS RefuseReparsePoint(HANDLE folder) {
    FILE_BASIC_INFORMATION info{};
    RETURN_IF_FAILED(engine::GetBasicInformation(folder, &info));
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return STATUS_REPARSE_POINT_NOT_RESOLVED;
    return STATUS_SUCCESS;
  }

  NTSTATUS status_ = STATUS_SUCCESS;  // Of finding the volume's device.
  std::wstring device_;
  base::UniqueHandle folder_;
  std::wstring path_;  // With its backslash.
};

void CountAnalysis(Record& record, FreeSpaceFigures& figures,
                   const engine::ProgressReport& report) {
  if (report.operation == Operation::kAnalyzeTips) {
    figures.tips.to_write += report.bytes_total;
  } else if (report.operation == Operation::kListFreeRecords) {
    record.free_records = report.items_done;
    record.entry_count = report.items_total;
    figures.entries.to_write = report.bytes_total * report.items_done;
    record.current_record = report.bytes_done;
  } else if (report.operation == Operation::kListFreeClusters) {
    record.free_clusters += report.items_done;
    figures.clusters.to_write += report.bytes_total * report.items_done;
    record.current_cluster = report.bytes_done;
  }
}

// A wipe of MFT records writes every pass on a record at once, and reports one pass. The analysis
// has counted what that comes to; FAT entries have none, and are written once.
int64_t EntryBytes(const Record& record, const FreeSpaceFigures& figures,
                   const engine::ProgressReport& report) {
  if (record.free_records <= 0 || figures.entries.to_write <= 0) return report.bytes_total;
  return figures.entries.to_write / record.free_records;
}

// Where the step in hand stands. A report of a failure shows it too.
void ShowPosition(Record& record, const engine::ProgressReport& report) {
  switch (report.operation) {
    case Operation::kWipeTips:
      break;
    case Operation::kWipeRecordsStep:
    case Operation::kWipeEntries:
    case Operation::kWipeFatEntriesStep:
      record.entry_count = report.items_total;
      record.current_record = report.bytes_done;
      break;
    case Operation::kWipeFreeClusters:
      record.current_cluster = report.bytes_done;
      break;
    default:
      return;
  }
  record.pass_index = report.pass_index;
  record.pass_count = report.pass_count;
}

void CountWipe(Record& record, FreeSpaceFigures& figures, const engine::ProgressReport& report) {
  if (report.operation == Operation::kWipeTips) {
    figures.tips.written += report.bytes_total;
  } else if (report.operation == Operation::kWipeRecordsStep ||
             report.operation == Operation::kWipeEntries ||
             report.operation == Operation::kWipeFatEntriesStep) {
    record.entries_wiped = report.items_done;
    figures.entries.written = EntryBytes(record, figures, report) * report.items_done;
  } else if (report.operation == Operation::kWipeFreeClusters) {
    record.clusters_wiped += report.items_done;
    figures.clusters.written += report.bytes_total * report.items_done;
  }
  ShowPosition(record, report);
}

// A step begins with no pass written, and none of the counters of the one before.
void BeginPosition(Record& record, uint32_t pass_count) {
  record.pass_index = 0;
  record.pass_count = pass_count;
  record.entry_count = 0;
  record.current_record = 0;
  record.current_cluster = 0;
}

}  // namespace

const CFreeSpaceWiping::Step CFreeSpaceWiping::kTipAnalysis{
    L"CFreeSpaceWiping::AnalyzeClusterTips", KVQX_STEP_TIP_ANALYSIS_STARTING,
    KVQX_STEP_TIP_ANALYSIS_RUNNING, KVQX_STEP_TIP_ANALYSIS_ENDED};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kFatAnalysis{
    L"CFreeSpaceWiping::AnalyzeFatEntries", KVQX_STEP_FAT_ANALYSIS_STARTING,
    KVQX_STEP_FAT_ANALYSIS_RUNNING, KVQX_STEP_FAT_ANALYSIS_ENDED};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kMftAnalysis{
    L"CFreeSpaceWiping::AnalyzeMftRecords", KVQX_STEP_MFT_ANALYSIS_STARTING,
    KVQX_STEP_MFT_ANALYSIS_RUNNING, KVQX_STEP_MFT_ANALYSIS_ENDED,
    L"\tEnumFreeMFTRecords fehlgeschlagen! (ERROR:0x%08X"};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kClusterAnalysis{
    L"CFreeSpaceWiping::AnalyzeFreeSpace", KVQX_STEP_CLUSTER_ANALYSIS_STARTING,
    KVQX_STEP_CLUSTER_ANALYSIS_RUNNING, KVQX_STEP_CLUSTER_ANALYSIS_ENDED,
    L"\tEnumFreeSpace fehlgeschlagen! (ERROR:0x%08X"};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kTipWipe{
    L"CFreeSpaceWiping::EraseClusterTips", KVQX_STEP_TIP_WIPE_STARTING, KVQX_STEP_TIP_WIPE_RUNNING,
    KVQX_STEP_TIP_WIPE_ENDED};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kFatWipe{
    L"CFreeSpaceWiping::EraseFatEntries", KVQX_STEP_FAT_WIPE_STARTING, KVQX_STEP_FAT_WIPE_RUNNING,
    KVQX_STEP_FAT_WIPE_ENDED};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kMftWipe{
    L"CFreeSpaceWiping::EraseMftRecords", KVQX_STEP_MFT_WIPE_STARTING, KVQX_STEP_MFT_WIPE_RUNNING,
    KVQX_STEP_MFT_WIPE_ENDED};
const CFreeSpaceWiping::Step CFreeSpaceWiping::kClusterWipe{
    L"CFreeSpaceWiping::EraseFreeCluster", KVQX_STEP_CLUSTER_WIPE_STARTING,
    KVQX_STEP_CLUSTER_WIPE_RUNNING, KVQX_STEP_CLUSTER_WIPE_ENDED,
    L"\t WipeFreeSpace fehlgeschlagen! (ERROR:0x%08X"};

CFreeSpaceWiping::CFreeSpaceWiping(const RegionRecord& region, const FreespaceRequest& request)
    : CMultiThreading(request.analyze_only != 0),
      volume_path_(region.volume_path),
      nt_path_(MakeNtPath(volume_path_)),
      file_system_(GetFileSystemKind(region.file_system)),
      in_use_(region.system_volume != 0 || region.has_paging_file != 0),
      request_(request),
      host_(request.callback) {}

CFreeSpaceWiping::FileSystem CFreeSpaceWiping::GetFileSystemKind(std::wstring_view name) {
  if (base::StartsWithIgnoreCase(name, L"NTFS")) return FileSystem::kNtfs;
  if (base::StartsWithIgnoreCase(name, L"FAT")) return FileSystem::kFat;
  const bool is_raw = name.empty() || base::EqualsIgnoreCase(name, L"RAW");
  return is_raw ? FileSystem::kRaw : FileSystem::kOther;
}

void CFreeSpaceWiping::OnStart() {
  measuring_.Expect(GetThreadCount());
  wiping_.Expect(GetThreadCount());
  const auto lock = host_.Lock();
  ModifyStep(KVQX_STEP_JOB_STARTING | KVQX_STEP_JOB_RUNNING, Change::kSet, /*update=*/true);
  ModifyStep(KVQX_STEP_JOB_STARTING, Change::kClear, /*update=*/false);
}

void CFreeSpaceWiping::OnEnd() {
  const auto lock = host_.Lock();
  ModifyStep(KVQX_STEP_JOB_RUNNING, Change::kClear, /*update=*/false);
  ModifyStep(KVQX_STEP_JOB_ENDED, Change::kSet, /*update=*/true);
}

void CFreeSpaceWiping::PreAnalyze() {
  if (!request_.cluster_tips || !CanContinue()) return;
  AnnounceStart(kTipAnalysis);
  EnumAllFilesClusterTips();
}

void CFreeSpaceWiping::Analyze() {
  constexpr const wchar_t* kName = L"CFreeSpaceWiping::Analyze";
  LogScope scope{kName};
  Log(kLogAudit, L"%s Threads aktiv: %d", kName, running_erase_threads());
  if (!ShareTipStep(kTipAnalysis, measuring_, [this] { AnalyzeClusterTips(); })) {
    scope.Dismiss();
    return LogEarlyEnd(kName);
  }
  if (request_.entries) AnalyzeEntries();
  if (request_.free_clusters) {
    RunVolumeStep(kClusterAnalysis, [this](CEraseContext& context) {
      return EnumFreeSpace(context, nt_path_.c_str(), FreeSpaceNativeCallback, this);
    });
  }
  const auto lock = host_.Lock();
  analysis_over_ = true;
}

void CFreeSpaceWiping::Erase() {
  constexpr const wchar_t* kName = L"CFreeSpaceWiping::Erase";
  LogScope scope{kName};
  host_.StartClock();
  Log(kLogAudit, L"%s Threads aktiv: %d", kName, running_erase_threads());
  if (!ShareTipStep(
          kTipWipe, wiping_, [this] { EraseClusterTips(); }, &figures_.tips)) {
    scope.Dismiss();
    return LogEarlyEnd(kName);
  }
  if (request_.cluster_tips) {
    Log(kLogAudit, L"%s,  Threads aktiv: %d", kTipWipe.name, wiping_.running());
  }

  // The gate of both wipes. It is the end of the whole analysis, since the entries need the volume
  // locked, and that is refused for as long as the count of the free clusters has it open.
  WaitForAnalysis();
  if (request_.entries) EraseEntries();
  if (request_.free_clusters) {
    RunVolumeStep(
        kClusterWipe,
        [this](CEraseContext& context) {
          return WipeFreeSpace(context, nt_path_.c_str(), FreeSpaceNativeCallback, this,
                               /*keep_counters=*/false);
        },
        &figures_.clusters);
  }
}

void CFreeSpaceWiping::Update(UpdateKind kind) {
  const auto lock = host_.Lock();
  if (kind == UpdateKind::kAskOnly) return host_.AskToGoOn();

  Record& record = host_.record();
  host_.SetProgress(EstimateTotal(), record.done);
  record.percent = analysis_over_ ? ComputePercent(record.total, record.done) : 0;
  host_.Update(L"CFreeSpaceWiping::Update", kind);
}

// Until all files are measured, those still to come are taken to be like the measured ones.
int64_t CFreeSpaceWiping::EstimateTotal() {
  const int64_t listed = files_listed_;
  const int64_t measured = host_.record().files_analyzed;
  const int64_t tips = figures_.tips.total();
  if (measured == 0 || measured >= listed) return figures_.total();
  return figures_.total() - tips + std::max(tips, figures_.tips.to_write / measured * listed);
}

// What a wipe that went well has written is all that there was to write, more or less than its
// analysis found: between the two, files come and go.
void CFreeSpaceWiping::SettleFigures(FreeSpaceFigures::Step& wiped) {
  const auto lock = host_.Lock();
  wiped.to_write = wiped.written;
  ShowFigures();
}

void CFreeSpaceWiping::ShowFigures() {
  host_.record().total = figures_.total();
  host_.record().done = figures_.done();
}

bool CFreeSpaceWiping::CanContinue() {
  // The lock waits for an answer that the host is just giving.
  if (const auto lock = host_.Lock(); !host_.aborted()) return true;
  Log(kLogAudit, L"%s:  Ausführung durch den Benutzer abgebrochen.",
      L"CFreeSpaceWiping::CanContinue");
  return false;
}

// The caller holds the progress lock.
void CFreeSpaceWiping::ModifyStep(uint32_t bits, Change change, bool update) {
  const LogScope scope{L"CFreeSpaceWiping::ModifyStep"};
  uint32_t& steps = host_.record().steps;
  steps = change == Change::kSet ? steps | bits : steps & ~bits;
  const auto notification = host_.Showing(&Record::notification, true);
  Log(kLogAudit, L"\tStep: 0x%08X", steps);
  if (update) Update(UpdateKind::kReport);
}

void CFreeSpaceWiping::AnnounceStart(const Step& step) {
  const auto lock = host_.Lock();
  ModifyStep(step.starting | step.running, Change::kSet, /*update=*/true);
  ModifyStep(step.starting, Change::kClear, /*update=*/false);
}

// A step that never started does not end.
void CFreeSpaceWiping::AnnounceEnd(const Step& step) {
  const auto lock = host_.Lock();
  if ((host_.record().steps & step.running) == 0) return;
  ModifyStep(step.ended, Change::kSet, /*update=*/true);
  ModifyStep(step.running | step.ended, Change::kClear, /*update=*/false);
}

void CFreeSpaceWiping::EnumAllFilesClusterTips() {
  if (volume_path_.empty()) return ReportOutcome({engine::kOpenFailed, ERROR_PATH_NOT_FOUND});
  // No tip is wiped by a listing that the wipe of the entries would refuse.
  const NTSTATUS listing = engine::CheckListing(nt_path_, [this] { return !host_.aborted(); });
  if (listing != STATUS_SUCCESS && listing != STATUS_CANCELLED) {
    return ReportOutcome(LogEngineStatus(listing));
  }
  int32_t count = 0;
  const auto list = [&](const FolderEntry& entry) {
    if (host_.aborted()) return WalkStep::kStop;
    if (!entry.HasOnly(kListedAttributes)) return WalkStep::kNext;
    if (entry.is_folder()) return WalkStep::kEnter;
    Log(kLogDetail, L"%s - Dir: \"%s\", File: \"%s\", Attr: 0x%08X",
        L"CFreeSpaceWiping::EnumAllFilesClusterTips", entry.folder.c_str(), entry.name.c_str(),
        entry.attributes);
    if (!listed_.Add(MakeNtPath(entry.path()), [this] { return IsMeasuring(); })) {
      return WalkStep::kStop;
    }
    ++count;
    return WalkStep::kNext;
  };
  const auto report = [&](const std::wstring& folder, DWORD error) {
    // Windows keeps a folder to itself on every volume.
    if (error == ERROR_ACCESS_DENIED && folder != WithTrailingBackslash(volume_path_)) return;
    ReportOutcome({engine::kOpenFailed, error});
  };
  WalkFolder(volume_path_, list, {}, L"*", report);
  files_listed_ = count;
}

// Every thread of a group passes here, whether tips are wanted or not. True for the last one.
bool CFreeSpaceWiping::ShareTipStep(const Step& step, ThreadPhase& threads,
                                    const std::function<void()>& work,
                                    FreeSpaceFigures::Step* wiped) {
  if (request_.cluster_tips && CanContinue()) {
    const LogScope scope{step.name};
    threads.Enter([&] { AnnounceStart(step); });
    work();
    Update(UpdateKind::kReport);
  }
  if (!threads.Leave()) return false;
  WaitForPreAnalysis();  // After an abort it may have yet to announce its start.
  if (wiped != nullptr && !tip_failed_ && CanContinue()) SettleFigures(*wiped);
  AnnounceEnd(step);
  return true;
}

// A file that cannot be measured goes on to the wipe, which reports what is wrong with it.
void CFreeSpaceWiping::AnalyzeClusterTips() {
  const std::unique_ptr<CEraseContext> context = CUrm::CreateQuorvidex(request_.method);
  const auto wait_for_listing = [this](DWORD pause) { return WaitForPreAnalysis(pause); };
  TipFolder folder{nt_path_};
  while (std::optional<std::wstring> file = listed_.Take(wait_for_listing)) {
    if (!CanContinue()) return;
    folder.Within(context.get(), *file, [&](CEraseContext& prepared) {
      return engine::AnalyzeClusterTips(prepared, file->c_str(), FreeSpaceNativeCallback, this);
    });
    {
      const auto lock = host_.Lock();
      ++host_.record().files_analyzed;
    }
    if (!analyze_only() && !measured_.Add(std::move(*file), [this] { return IsWiping(); })) return;
  }
}

// Whether the threads that take the listed files may still take more. Until the analysis threads
// start they count as running.
bool CFreeSpaceWiping::IsMeasuring() {
  StartAnalysisEarly();
  return !host_.aborted() && !has_failed() && measuring_.running() > 0;
}

// The same for the measured files, whose erase threads start now if they are not yet running: the
// analysis cannot go on before they take some.
bool CFreeSpaceWiping::IsWiping() {
  StartEraseEarly();
  return !host_.aborted() && !has_failed() && wiping_.running() > 0;
}

void CFreeSpaceWiping::EraseClusterTips() {
  const std::unique_ptr<CEraseContext> context = CUrm::CreateQuorvidex(request_.method);
  const auto wait_for_measuring = [this](DWORD pause) { return WaitForAnalysis(pause); };
  TipFolder folder{nt_path_};
  while (const std::optional<std::wstring> file = measured_.Take(wait_for_measuring)) {
    if (!CanContinue()) return;
    const Outcome outcome = folder.Within(context.get(), *file, [&](CEraseContext& prepared) {
      return WipeClusterTips(prepared, file->c_str(), FreeSpaceNativeCallback, this);
    });
    const std::wstring dos_path = MakeDosPath(*file);
    const auto lock = host_.Lock();
    ++host_.record().files_wiped;
    tip_failed_ = tip_failed_ || outcome.failed();
    const auto path = host_.Showing(&Record::object_path, dos_path.c_str());
    ReportOutcome(outcome);
  }
}

void CFreeSpaceWiping::AnalyzeEntries() {
  if (file_system_ == FileSystem::kFat) {
    RunVolumeStep(kFatAnalysis, [](CEraseContext&) { return engine::kOk; });
  } else if (file_system_ == FileSystem::kNtfs) {
    RunVolumeStep(kMftAnalysis, [this](CEraseContext& context) {
      return EnumFreeMFTRecords(context, nt_path_.c_str(), FreeSpaceNativeCallback, this);
    });
  }
}

void CFreeSpaceWiping::EraseEntries() {
  const auto run = [this](const Step& step, auto* wipe, bool force) {
    RunVolumeStep(
        step,
        [&](CEraseContext& context) {
          return wipe(context, nt_path_.c_str(), /*lock=*/true, FreeSpaceNativeCallback, this,
                      force, /*keep_counters=*/false);
        },
        &figures_.entries);
  };
  if (file_system_ == FileSystem::kFat) {
    run(kFatWipe, engine::WipeFreeFatEntries, /*force=*/false);
  } else if (file_system_ == FileSystem::kNtfs) {
    // From Vista on a volume that cannot be locked cannot be written directly either.
    const bool fill = in_use_ && GetOsMajorVersion() >= kVistaMajorVersion;
    run(kMftWipe, fill ? engine::FillFreeMFTRecords : engine::WipeFreeMFTRecords,
        /*force=*/in_use_ && !fill);
  }
}

void CFreeSpaceWiping::RunVolumeStep(const Step& step, const EngineCall& call,
                                     FreeSpaceFigures::Step* wiped) {
  const LogScope scope{step.name};
  const std::unique_ptr<CEraseContext> context = CUrm::CreateQuorvidex(request_.method);
  {
    const auto lock = host_.Lock();  // No 0 may come between the two.
    if (!CanContinue()) return;
    BeginPosition(host_.record(), context ? context->GetPassCount() : 0);
    AnnounceStart(step);
  }
  const Outcome outcome = CallEngine(context.get(), call);
  if (outcome.failed()) {
    if (step.failure_line != nullptr) Log(kLogAudit, step.failure_line, outcome.win32_error);
    ReportOutcome(outcome);
  } else if (wiped != nullptr) {
    SettleFigures(*wiped);
  }
  Update(UpdateKind::kReport);
  AnnounceEnd(step);
}

bool CFreeSpaceWiping::FreeSpaceNativeCallback(void* job, const engine::ProgressReport& report) {
  return static_cast<CFreeSpaceWiping*>(job)->OnProgress(report);
}

bool CFreeSpaceWiping::OnProgress(const engine::ProgressReport& report) {
  const auto lock = host_.Lock();
  if (report.operation == Operation::kPassEnd) {
    Update(UpdateKind::kAskOnly);
  } else if (report.status != STATUS_SUCCESS) {
    ShowPosition(host_.record(), report);
    ReportOutcome(LogEngineStatus(report.status));
  } else {
    CountAnalysis(host_.record(), figures_, report);
    CountWipe(host_.record(), figures_, report);
    ShowFigures();
  }
  return !host_.aborted_at_once();
}

void CFreeSpaceWiping::ReportOutcome(Outcome outcome) {
  const auto lock = host_.Lock();
  const auto failure = host_.Showing(outcome);
  Update(UpdateKind::kReport);
}
