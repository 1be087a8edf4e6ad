// The host's side of a job, for tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kvqxurm.h"
#include "tests/support/test.h"

namespace test {

// The library's settings, as long as this lives.
class JobSettings {
 public:
  explicit JobSettings(int threads, uint32_t head_start = 50000, uint32_t interval = 50000) {
    SetThreadsLimit(threads);
    SetAnalyzeAdvance(head_start);
    SetUpdateInterval(interval);
  }
  ~JobSettings() {
    SetThreadsLimit(threads_);
    SetAnalyzeAdvance(head_start_);
    SetUpdateInterval(interval_);
  }

 private:
  const int threads_ = GetThreadsLimit();
  const uint32_t head_start_ = GetAnalyzeAdvance();
  const uint32_t interval_ = GetUpdateInterval();
};

// Keeps the reports that reach Callback, and fails the test if two ever overlap. One at a time.
template <typename Record>
class JobHost {
 public:
  struct Report : Record {
    bool has_record = false;
    std::wstring path;
  };

  JobHost() { current_ = this; }
  JobHost(const JobHost&) = delete;
  ~JobHost() { CHECK_FALSE(overlapped_); }

  static int KVQX_CALLBACK Callback(const Record* record) { return current_->Receive(record); }

  template <typename Predicate>
  std::vector<Report> Where(Predicate predicate) const {
    std::vector<Report> found;
    std::ranges::copy_if(reports, std::back_inserter(found), predicate);
    return found;
  }

  // Answers 0 to the first report that matches, and to `times` - 1 calls after it.
  void StopAt(std::function<bool(const Report&)> matches, int times = 1) {
    answer = [matches, times, begun = false](const Report& report) mutable {
      begun = begun || matches(report);
      return !begun || times-- <= 0;
    };
  }

  std::vector<Report> reports;
  // Runs on the job's threads.
  std::function<bool(const Report&)> answer = [](const Report&) { return true; };

 private:
  int Receive(const Record* record) {
    if (busy_.exchange(true)) return overlapped_ = true;
    Report report{record ? *record : Record{}, record != nullptr, {}};
    if constexpr (requires { report.object_path; }) {
      if (report.object_path) report.path = report.object_path;
    }
    reports.push_back(report);
    SwitchToThread();
    const bool go_on = answer(report);
    busy_ = false;
    return go_on;
  }

  static inline JobHost* current_ = nullptr;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> overlapped_ = false;
};

// The starts and ends of phases that the reports announce: "job+ analysis+ analysis- job-".
template <typename Report>
std::string Announcements(const std::vector<Report>& reports) {
  static constexpr std::pair<uint32_t, const char*> kWords[] = {
      {KVQX_PHASE_JOB_STARTING, " job+"},           {KVQX_PHASE_JOB_ENDED, " job-"},
      {KVQX_PHASE_ANALYSIS_STARTING, " analysis+"}, {KVQX_PHASE_ANALYSIS_ENDED, " analysis-"},
      {KVQX_PHASE_ERASE_STARTING, " erase+"},       {KVQX_PHASE_ERASE_ENDED, " erase-"}};
  std::string words;
  for (const Report& report : reports) {
    for (const auto& [flag, word] : kWords) words += (report.phases & flag) != 0 ? word : "";
  }
  return words.erase(0, 1);
}

inline constexpr char kPhasesInTurn[] = "job+ analysis+ analysis- erase+ erase- job-";
inline constexpr char kPhasesOverlapping[] = "job+ analysis+ erase+ analysis- erase- job-";

}  // namespace test
