// The arithmetic behind a progress bar.
#pragma once

#include <cstdint>
#include <string>

#include "engine/callbacks.h"

inline constexpr int32_t kNoEstimate = -1;

// 0 to 100.
int32_t ComputePercent(int64_t total, int64_t done);

// In steps of five seconds, and of minutes from two minutes on; smoothed by the previous estimate.
// kNoEstimate during the first minute.
int32_t EstimateRemainingSeconds(int64_t total, int64_t done, uint32_t elapsed_milliseconds,
                                 int32_t previous);

// Turns the engine's reports on one object, which count within a pass and a stream, into bytes.
class ObjectProgress {
 public:
  // The bytes written since the previous report.
  int64_t Advance(const engine::ProgressReport& report);

  int64_t written() const { return written_; }

 private:
  std::wstring stream_;
  int64_t position_ = 0;  // Within the stream, over all its passes.
  int64_t written_ = 0;
};
