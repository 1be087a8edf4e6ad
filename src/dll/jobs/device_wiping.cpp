#include "src/dll/jobs/device_wiping.h"

#include <algorithm>

#include "engine/devices/wipe_disk.h"
#include "engine/devices/wipe_volume.h"
#include "engine/passes/methods.h"
#include "src/dll/system/paths.h"

CDeviceWiping::CDeviceWiping(const std::wstring& name, const DeviceOrder& order)
    : CMultiThreading(order.analyze_only),
      erase_name_(name + L"::Erase"),
      update_name_(name + L"::Update"),
      method_(order.method),
      host_(order.callback) {
  SetThreadLimit(1);
}

// The host learns the size of the target and the passes from the first report on, before the
// engine tells them: what it has to wait for, the analysis and the questions, would show nothing.
void CDeviceWiping::OnStart() {
  engine::DiskSize size;
  const bool is_measured = NT_SUCCESS(Measure(&size));
  const uint32_t passes = engine::CountPasses(method_);
  const auto lock = host_.Lock();
  DISKEARSE_CALLBACK& record = host_.record();
  record.pass_count = passes;
  if (!is_measured) return;
  record.total = static_cast<int64_t>(size.bytes);
  record.sector_count = static_cast<int64_t>(size.sectors);
}

void CDeviceWiping::Analyze() { CUrm::CreateQuorvidex(method_); }

void CDeviceWiping::Erase() {
  const LogScope scope{erase_name_.c_str()};
  const Outcome outcome = WipeUnlessAborted();
  if (outcome.failed()) LogFailure(outcome);

  const auto lock = host_.Lock();
  {
    const auto failure = host_.Showing(outcome);
    const auto final_report = host_.Showing(&DISKEARSE_CALLBACK::final_report, true);
    Update(UpdateKind::kReport);
  }
  has_ended_ = true;
}

// The host's thread may wake for its periodic report while the final one is being made: it then
// has nothing more to say, for the final report is the last.
void CDeviceWiping::Update(UpdateKind kind) {
  const auto lock = host_.Lock();
  if (has_ended_) return;
  if (kind == UpdateKind::kReport) ShowProgress();
  host_.Update(update_name_.c_str(), kind);
}

// The time left is that of every pass still to come, at the rate of all that the passes so far
// have written; the percent is that of the pass in hand.
void CDeviceWiping::ShowProgress() {
  DISKEARSE_CALLBACK& record = host_.record();
  const int64_t passes_before = std::max<uint32_t>(record.pass_index, 1) - 1;
  host_.SetProgress(record.total * record.pass_count, record.total * passes_before + record.done);
  record.percent = ComputePercent(record.total, record.done);
}

bool CDeviceWiping::AskToBegin() {
  Update(UpdateKind::kReport);
  return !host_.aborted();
}

// The engine does harm before it first reports on a disk, so this is the last chance to spare it.
Outcome CDeviceWiping::WipeUnlessAborted() {
  const std::unique_ptr<engine::CEraseContext> context = CUrm::CreateQuorvidex(method_);
  if (!context) return {engine::kBadArgument, ERROR_NOT_ENOUGH_MEMORY};
  // The lock waits for an answer that the host is just giving.
  if (const auto lock = host_.Lock(); host_.aborted()) return kCancelled;
  host_.StartClock();
  return Outcome::Of(Wipe(*context, this), *context);
}

bool CDeviceWiping::QuorvidexNativeCallback(void* job, const engine::ProgressReport& report) {
  return static_cast<CDeviceWiping*>(job)->OnProgress(report);
}

bool CDeviceWiping::OnProgress(const engine::ProgressReport& report) {
  const auto lock = host_.Lock();
  if (report.status != STATUS_SUCCESS) {
    const auto failure = host_.Showing(LogEngineStatus(report.status));
    Update(UpdateKind::kReport);
  } else if (report.operation == engine::Operation::kPassEnd) {
    Update(UpdateKind::kAskOnly);
  } else {
    CountProgress(report);
  }
  const bool is_untouched =
      report.operation == engine::Operation::kWipeVolume && report.pass_index == 0;
  return is_untouched ? !host_.aborted() : !host_.aborted_at_once();
}

void CDeviceWiping::CountProgress(const engine::ProgressReport& report) {
  DISKEARSE_CALLBACK& record = host_.record();
  const uint64_t sector_size = report.items_done;
  if (sector_size != 0) record.sectors_done = report.bytes_done / sector_size;
  record.sector_count = report.items_total;
  record.total = report.bytes_total;
  record.done = report.bytes_done;
  record.pass_index = report.pass_index;
  record.pass_count = report.pass_count;
}

CDiskWiping::CDiskWiping(std::wstring device_name, const DeviceOrder& order)
    : CDeviceWiping(L"CDiskWiping", order), device_name_(std::move(device_name)) {
  constexpr const wchar_t* kName = L"CDiskWiping::CDiskWiping";
  Log(kLogAudit, L"%s:  ->", kName);
  Log(kLogAudit, L"\tDisk Filename:%s, Methode:%d, Nur Analyze:%s, CB:%s", device_name_.c_str(),
      order.method, YesOrNo(order.analyze_only), ValidOrNot(order.callback != nullptr));
  Log(kLogAudit, L"%s <-", kName);
}

void CDiskWiping::SetEraseRange(uint64_t start, uint64_t size) {
  range_ = Range{start, size};
  Log(kLogAudit, L"%s - Range Start: %I64d, Size: %I64d", L"CDiskWiping::SetEraseRange", start,
      size);
}

void CDiskWiping::Analyze() {
  const LogScope scope{L"CDiskWiping::Analyze"};
  CDeviceWiping::Analyze();
}

// Coming online costs the disk its partitions, so the host has a say first. Its id changes then,
// but not the name under which it is wiped.
void CDiskWiping::OnEraseDue() {
  if (!drive_to_bring_online_ || !AskToBegin()) return;
  CUrm::SetDiskOnlineIfItIsOffline(*drive_to_bring_online_);
}

engine::Result CDiskWiping::Wipe(engine::CEraseContext& context, void* job) const {
  const wchar_t* const disk = device_name_.c_str();
  if (!range_) {
    return WipeDisk(context, disk, QuorvidexNativeCallback, job, /*keep_counters=*/false);
  }
  return WipeRange(context, disk, range_->start, range_->size, QuorvidexNativeCallback, job,
                   /*keep_counters=*/false);
}

NTSTATUS CDiskWiping::Measure(engine::DiskSize* size) const {
  if (!range_) return engine::MeasureDisk(device_name_.c_str(), size);
  return engine::MeasureRange(device_name_.c_str(), range_->size, size);
}

void CDiskWiping::LogFailure(Outcome outcome) const {
  Log(kLogError,
      L"\tWiping fehlgeschlagen! Range Wiping (%d), Quorvidex Error: (%d), Win32Error: 0x%08X",
      range_.has_value(), outcome.result, outcome.win32_error);
}

CVolumeWiping::CVolumeWiping(std::wstring_view volume_path, const DeviceOrder& order)
    : CDeviceWiping(L"CVolumeWiping", order), nt_path_(MakeNtPath(volume_path)) {}

engine::Result CVolumeWiping::Wipe(engine::CEraseContext& context, void* job) const {
  return WipeVolume(context, nt_path_.c_str(), /*lock=*/true, VolumeNativeCallback, job,
                    /*force=*/false, /*keep_counters=*/false);
}

NTSTATUS CVolumeWiping::Measure(engine::DiskSize* size) const {
  return engine::MeasureVolume(nt_path_.c_str(), size);
}

bool CVolumeWiping::VolumeNativeCallback(void* job, const engine::ProgressReport& report) {
  return QuorvidexNativeCallback(job, report);
}

void CVolumeWiping::LogFailure(Outcome outcome) const {
  Log(kLogError, L"\tWiping fehlgeschlagen! Quorvidex Error: (%d), Win32Error: 0x%08X",
      outcome.result, outcome.win32_error);
}
