// The job behind MoveFiles: the analysis threads measure the list, and one erase thread then hands
// it to the engine as a whole.
#pragma once

#include <atomic>
#include <string>

#include "engine/text_list.h"
#include "src/dll/jobs/multi_threading.h"
#include "src/dll/jobs/target_list.h"

class CFileMoving : public CMultiThreading {
 public:
  CFileMoving(std::wstring list, std::wstring target, uint32_t method, bool analyze_only,
              MoveCallback callback);

 private:
  void OnStart() override;
  void OnEnd() override;
  void OnFirstAnalysisStarted() override;
  void OnLastAnalysisEnded() override;
  void OnFirstEraseStarted() override;
  void OnLastEraseEnded() override;
  void Analyze() override;
  void Erase() override;
  void Update(UpdateKind kind) override;

  void AnnounceStart(uint32_t starting, uint32_t running);
  void AnnounceEnd(uint32_t running, uint32_t ended);

  std::optional<ListEntry> NextListEntry();
  void AnalyzeDirectoryRecursive(engine::CEraseContext& context, const std::wstring& folder);
  void AnalyzeFile(engine::CEraseContext& context, const std::wstring& path);

  Outcome Move();
  static bool QuorvidexNativeCallback(void* job, const engine::ProgressReport& report);
  bool OnProgress(const engine::ProgressReport& report);
  void CountProgress(const engine::ProgressReport& report);
  void NoteFailure(std::wstring_view path);
  void ReportObject(const wchar_t* nt_path, Outcome outcome);
  // The outcome of the move, in the report without a path that the host takes for it.
  void ReportResult();

  const std::wstring list_text_;
  const std::wstring target_;
  const uint32_t method_;
  HostLink<LISTMOVE_CALLBACK> host_;

  base::CriticalSection list_lock_;  // Keeps the collected paths in the order of the list.
  TargetList list_{list_text_.c_str(), ListSyntax::kPaths};
  engine::TextList collected_;
  // The Windows error of the first entry that was not moved at all, since it could not be.
  std::atomic<uint32_t> refused_entry_error_ = ERROR_SUCCESS;

  std::atomic<bool> move_taken_ = false;
  bool reached_the_end_ = false;   // The engine has gone through the whole list.
  std::optional<Outcome> result_;  // Once the move has been made, under the host's lock.
  ObjectProgress progress_;
  std::wstring last_failed_path_;
  // A failure came without a path since the last object was finished: it is that of the object in
  // hand.
  bool object_in_hand_failed_ = false;
  // The object in hand has told the host of its failure.
  std::wstring failure_told_for_;
};
