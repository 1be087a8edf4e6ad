// Flushes what a pass has written while the pass goes on, so that the device works while the next
// chunks are made, and the flush at the pass's end has little left to do.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/arithmetic.h"
#include "base/nt.h"

namespace engine {

// What a pass writes between two flushes of its own, once under way.
inline constexpr uint64_t kFlushStep = 16 * base::kMiB;
// The first step, which the next ones double up to a whole one. Random bytes are made more slowly
// than the cache takes them, and nothing hides the generator until the device has something to do:
// after a short first step the device works while the next is made. Where the generator is at
// least twice as fast as the device, each flush lasts long enough for it to make the step after;
// on a faster device the writer waits for the generator in any case.
inline constexpr uint64_t kFirstFlushStep = kFlushStep / 8;

// The flushes run on the writer's thread, between two writes: a handle for synchronous I/O takes
// one call at a time, and a chunk filler makes the next chunks meanwhile.
class StepFlusher {
 public:
  using Flush = NTSTATUS (*)(HANDLE target);

  // For a pass of `pass_bytes` bytes through `target`. A pass of no more than one step needs no
  // flush but its last, and gets none.
  StepFlusher(HANDLE target, Flush flush, uint64_t pass_bytes, uint64_t step = kFlushStep)
      : target_(target),
        flush_(flush),
        step_(step),
        current_(std::min(kFirstFlushStep, step)),
        enabled_(pass_bytes > step),
        left_(pass_bytes) {}

  // After each write: flushes once the current step has been written since the last flush, unless
  // the pass has nothing left to write, and its own flush follows.
  void Written(uint64_t bytes);

  // Whether it flushes before the pass's end.
  bool steps() const { return enabled_; }

  // The first failure of the flushes so far, or STATUS_SUCCESS.
  NTSTATUS Finish() const { return failure_; }

 private:
  const HANDLE target_;
  const Flush flush_;
  const uint64_t step_;
  uint64_t current_;
  const bool enabled_;
  uint64_t left_;  // What the pass still writes.
  uint64_t unflushed_ = 0;
  NTSTATUS failure_ = STATUS_SUCCESS;
};

}  // namespace engine
