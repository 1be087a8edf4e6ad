#include "src/dll/jobs/progress.h"

#include <algorithm>

#include "base/arithmetic.h"

namespace {

constexpr int64_t kMinute = 60;

int64_t RoundToMinutesIfLong(int64_t seconds) {
  if (seconds < 2 * kMinute) return seconds;
  const int64_t minutes = base::RoundDown(seconds, kMinute);
  return seconds - minutes > kMinute / 2 ? minutes + kMinute : minutes;
}

}  // namespace

int32_t ComputePercent(int64_t total, int64_t done) {
  if (total <= 0 || done <= 0) return 0;
  if (done >= total) return 100;
  // The processor would otherwise carry the extended quotient on.
  const volatile float share = static_cast<float>(static_cast<long double>(done) / total);
  return static_cast<int32_t>(share * 100.0 + 0.5);
}

int32_t EstimateRemainingSeconds(int64_t total, int64_t done, uint32_t elapsed_milliseconds,
                                 int32_t previous) {
  constexpr int64_t kStep = 5;
  constexpr int64_t kSmallestRise = 10;
  constexpr int64_t kLongest = INT32_MAX - kMinute;

  const int64_t elapsed = elapsed_milliseconds / 1000;
  if (elapsed < kMinute || total == 0 || done == 0) return kNoEstimate;
  const int64_t rate = done / elapsed;
  if (rate <= 0) return 0;

  int64_t remaining = std::clamp<int64_t>((total - done) / rate, 0, kLongest);
  if (previous > 0) remaining = (remaining + previous) / 2;
  remaining = base::RoundDown(remaining, kStep);
  if (previous >= 0 && remaining > previous && remaining - previous < kSmallestRise) {
    remaining = previous;
  }
  return static_cast<int32_t>(RoundToMinutesIfLong(remaining));
}

int64_t ObjectProgress::Advance(const engine::ProgressReport& report) {
  const uint32_t whole_passes = std::max<uint32_t>(report.pass_index, 1) - 1;
  const auto pass_start = static_cast<int64_t>(whole_passes * report.bytes_total);
  if (report.path != nullptr && stream_ != report.path) {
    if (!stream_.empty()) position_ = pass_start;
    stream_ = report.path;
  }
  const int64_t position = pass_start + static_cast<int64_t>(report.bytes_done);
  const int64_t increment = std::max<int64_t>(position - position_, 0);
  position_ = position;
  written_ += increment;
  return increment;
}
