// The job behind EraseFreespace. The pre-analysis lists the volume's files, the analysis threads
// measure their cluster tips and the erase threads wipe them. The last thread of each group then
// goes on alone with the steps that concern the whole volume: the entries, and the free clusters.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "src/dll/jobs/multi_threading.h"
#include "src/dll/jobs/path_queue.h"

// The bytes of the job's three kinds of step, over all their passes. Each analysis and each wipe
// counts only its own, so that no step's count replaces another's.
struct FreeSpaceFigures {
  struct Step {
    int64_t to_write = 0;
    int64_t written = 0;
    // A step that writes more than its analysis found had that much more to write.
    int64_t total() const { return std::max(to_write, written); }
  };

  int64_t total() const { return tips.total() + entries.total() + clusters.total(); }
  int64_t done() const { return tips.written + entries.written + clusters.written; }

  Step tips;
  Step entries;
  Step clusters;
};

class CFreeSpaceWiping : public CMultiThreading {
 public:
  CFreeSpaceWiping(const RegionRecord& region, const FreespaceRequest& request);

 private:
  enum class FileSystem { kFat = 0, kNtfs = 1, kRaw = 2, kOther = 3 };
  enum class Change { kClear, kSet };
  using EngineCall = std::function<engine::Result(engine::CEraseContext&)>;

  struct Step {
    const wchar_t* name;
    uint32_t starting;  // KVQX_STEP_..., like the next two.
    uint32_t running;
    uint32_t ended;
    const wchar_t* failure_line = nullptr;
  };
  static const Step kTipAnalysis, kFatAnalysis, kMftAnalysis, kClusterAnalysis;
  static const Step kTipWipe, kFatWipe, kMftWipe, kClusterWipe;

  static FileSystem GetFileSystemKind(std::wstring_view name);

  void OnStart() override;
  void OnEnd() override;
  void PreAnalyze() override;
  void Analyze() override;
  void Erase() override;
  void Update(UpdateKind kind) override;
  int64_t EstimateTotal();
  void SettleFigures(FreeSpaceFigures::Step& wiped);
  void ShowFigures();

  bool CanContinue();
  void ModifyStep(uint32_t bits, Change change, bool update);
  void AnnounceStart(const Step& step);
  void AnnounceEnd(const Step& step);

  void EnumAllFilesClusterTips();
  // When `wiped` is given and all its files went well, what they had written is all there was.
  bool ShareTipStep(const Step& step, ThreadPhase& threads, const std::function<void()>& work,
                    FreeSpaceFigures::Step* wiped = nullptr);
  void AnalyzeClusterTips();
  void EraseClusterTips();
  // Asked by a thread that waits for room in a queue: false when nobody takes from it any more.
  bool IsMeasuring();
  bool IsWiping();

  void AnalyzeEntries();
  void EraseEntries();
  // When `wiped` is given and the step goes well, what it has written is all there was.
  void RunVolumeStep(const Step& step, const EngineCall& call,
                     FreeSpaceFigures::Step* wiped = nullptr);

  static bool FreeSpaceNativeCallback(void* job, const engine::ProgressReport& report);
  bool OnProgress(const engine::ProgressReport& report);
  void ReportOutcome(Outcome outcome);

  const std::wstring volume_path_;
  const std::wstring nt_path_;
  const FileSystem file_system_;
  const bool in_use_;  // Windows would never let go of the volume.
  const FreespaceRequest request_;
  HostLink<FREESPACEWIPING_CALLBACK> host_;

  // A file moves on only when it is measured, so that no two threads have it open at once. Both
  // queues are bounded: the listing waits for the measuring, and the measuring for the wipe.
  PathQueue listed_;
  PathQueue measured_;
  std::atomic<int32_t> files_listed_ = 0;  // Once the listing is complete.
  ThreadPhase measuring_;
  ThreadPhase wiping_;

  // Under the progress lock. Until the analysis is over the total is not known, nor the percent.
  FreeSpaceFigures figures_;
  bool analysis_over_ = false;
  bool tip_failed_ = false;
};
