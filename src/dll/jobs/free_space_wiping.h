// The job behind EraseFreespace. The pre-analysis lists the volume's files, the analysis threads
// measure their cluster tips and the erase threads wipe them. The last thread of each group then
// goes on alone with the steps that concern the whole volume: the entries, and the free clusters.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "src/dll/jobs/multi_threading.h"
#include "src/dll/jobs/path_queue.h"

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

  bool CanContinue();
  void ModifyStep(uint32_t bits, Change change, bool update);
  void AnnounceStart(const Step& step);
  void AnnounceEnd(const Step& step);

  void EnumAllFilesClusterTips();
  bool ShareTipStep(const Step& step, ThreadPhase& threads, const std::function<void()>& work);
  void AnalyzeClusterTips();
  void EraseClusterTips();

  void AnalyzeEntries();
  void EraseEntries();
  void RunVolumeStep(const Step& step, const EngineCall& call);

  static bool FreeSpaceNativeCallback(void* job, const engine::ProgressReport& report);
  bool OnProgress(const engine::ProgressReport& report);
  void ReportOutcome(Outcome outcome);

  const std::wstring volume_path_;
  const std::wstring nt_path_;
  const FileSystem file_system_;
  const bool in_use_;  // Windows would never let go of the volume.
  const FreespaceRequest request_;
  HostLink<FREESPACEWIPING_CALLBACK> host_;

  // A file moves on only when it is measured, so that no two threads have it open at once.
  PathQueue listed_;
  PathQueue measured_;
  std::atomic<int32_t> files_listed_ = 0;  // Once the listing is complete.
  ThreadPhase measuring_;
  ThreadPhase wiping_;
};
