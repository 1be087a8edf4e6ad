// The job behind RunList: files first, on all erase threads; then folders and registry entries, in
// their order and on one thread. No entry is erased before it has been analysed.
#pragma once

#include <optional>
#include <set>

#include "base/handle.h"
#include "src/dll/jobs/multi_threading.h"
#include "src/dll/jobs/target_list.h"

class CFileWiping : public CMultiThreading {
 public:
  CFileWiping() : CMultiThreading(/*analyze_only=*/false) {}

  // Runs the job, once. False for a null list or an unknown method, and when a thread could not be
  // created or was ended by an exception; what becomes of single objects is in the reports.
  bool Process(const wchar_t* list, uint32_t method, bool analyze_only,
               FileWipingCallback callback);

 protected:
  // After Process: it was no mere analysis, was not stopped, and no object has failed.
  bool erased_everything() const { return erased_everything_; }

  // The folder within which an entry is erased: open, with its NT path and backslash.
  struct EntryFolder {
    HANDLE handle = nullptr;
    std::wstring_view path;
    // For a folder entry, the folder itself as it was read, which then goes through this handle
    // wherever it has been moved, and not whatever has taken its name.
    base::UniqueHandle itself;
  };
  // Without a folder, an entry is opened by its whole path. A job that has read the folders itself
  // gives the one that it keeps open for the entry, so that no folder on the way is looked up by
  // name again, and refuses the entry with an error when it has none. Called on any erase thread;
  // for a folder, on the one that erases folders, once what the folder held has been erased.
  virtual Outcome FindEntryFolder(const ListEntry& /*entry*/, EntryFolder* /*folder*/) {
    return {};
  }

 private:
  class Worker;
  enum class Pass { kFiles, kFoldersAndKeys };

  void OnFirstAnalysisStarted() override;
  void OnLastAnalysisEnded() override;
  void OnFirstEraseStarted() override;
  void OnLastEraseEnded() override;
  void Analyze() override { AnalyzeThread(); }
  void Erase() override { EraseThread(); }
  void Update(UpdateKind kind) override;

  void RunThreads();
  void AnalyzeThread();
  void ReportAnalyzed(const ListEntry& entry, uint64_t size, uint32_t pass_count, Outcome outcome);
  void EraseThread();
  void ErasePass(Worker& worker, Pass pass);
  bool MustWaitForAnalysis(const ListEntry& entry);
  bool ReportStarting(const ListEntry& entry, Outcome prepared);
  void ReportErased(const ListEntry& entry, uint64_t size, Outcome outcome);
  void ReportFailure(Outcome outcome);

  // Sets the phase flags `started`, clears those `ended`, and reports that with `announced` set.
  // Tells whether the host wants to go on.
  enum class Answer { kAborts, kOnlyReturned };
  bool Announce(uint32_t announced, uint32_t started, uint32_t ended, Answer answer);
  // Under the progress lock: the record, with the cursors and thread counts brought up to date.
  FileWipingStatus& RecordForReport();

  uint32_t method_ = 0;
  bool only_analyze_ = false;
  std::optional<HostLink<FileWipingStatus>> host_;
  std::optional<TargetList> analysis_list_;
  std::optional<TargetList> erase_list_;
  ThreadPhase file_pass_;

  // Under the progress lock. The analysis threads finish their entries in any order.
  size_t analyzed_in_a_row_ = 0;
  std::set<size_t> analyzed_ahead_;
  bool erase_is_waiting_ = false;
  base::Event analysis_moved_on_;
  bool has_failed_object_ = false;
  bool erased_everything_ = false;
};
