// Flushes what a pass has written while the pass goes on, so that the device works while the next
// chunks are made, and the flush at the pass's end has little left to do.
#pragma once

#include <cstdint>

#include "base/arithmetic.h"
#include "base/nt.h"

namespace engine {

// What a pass writes between two flushes of its own.
inline constexpr uint64_t kFlushStep = 16 * base::kMiB;

// The flushes run on the writer's thread, between two writes: a handle for synchronous I/O takes
// one call at a time, and a chunk filler makes the next chunks meanwhile.
class StepFlusher {
 public:
  using Flush = NTSTATUS (*)(HANDLE target);

  // For a pass of `pass_bytes` bytes through `target`. A pass of no more than one step needs no
  // flush but its last, and gets none.
  StepFlusher(HANDLE target, Flush flush, uint64_t pass_bytes, uint64_t step = kFlushStep)
      : target_(target), flush_(flush), step_(step), enabled_(pass_bytes > step) {}

  // After each write: flushes once a step has been written since the last flush.
  void Written(uint64_t bytes);

  // Whether it flushes before the pass's end.
  bool steps() const { return enabled_; }

  // The first failure of the flushes so far, or STATUS_SUCCESS.
  NTSTATUS Finish() const { return failure_; }

 private:
  const HANDLE target_;
  const Flush flush_;
  const uint64_t step_;
  const bool enabled_;
  uint64_t unflushed_ = 0;
  NTSTATUS failure_ = STATUS_SUCCESS;
};

}  // namespace engine
