// Flushes what a pass has written while the pass goes on, so that the device works while the next
// chunks are made, and the flush at the pass's end has little left to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/arithmetic.h"
#include "base/event.h"
#include "base/nt.h"
#include "base/thread.h"

namespace engine {

// What a pass writes between two flushes of its own.
inline constexpr uint64_t kFlushStep = 32 * base::kMiB;

class StepFlusher {
 public:
  using Flush = NTSTATUS (*)(HANDLE target);

  // For a pass of `pass_bytes` bytes through `target`. A pass of no more than one step needs no
  // flush but its last, and gets none. The flushes run on a thread of the flusher's own; without
  // one they run on the writer's.
  StepFlusher(HANDLE target, Flush flush, uint64_t pass_bytes, uint64_t step = kFlushStep);
  StepFlusher(const StepFlusher&) = delete;
  StepFlusher& operator=(const StepFlusher&) = delete;
  // Waits for the flush that runs, and ends the thread.
  ~StepFlusher();

  // After each write: once a step has been written since the last flush began, the next begins,
  // unless one still runs.
  void Written(uint64_t bytes);

  // Waits for the flush that runs. The first failure of any of them, or STATUS_SUCCESS.
  NTSTATUS Finish();

 private:
  void Start();
  void Run();
  void Note(NTSTATUS status);

  const HANDLE target_;
  const Flush flush_;
  const uint64_t step_;
  const bool enabled_;
  uint64_t unflushed_ = 0;
  NTSTATUS failure_ = STATUS_SUCCESS;
  bool running_ = false;
  // Between the two threads: the writer touches these only while the flusher waits.
  std::optional<base::Event> start_;
  std::optional<base::Event> done_;
  NTSTATUS status_ = STATUS_SUCCESS;
  std::atomic<bool> quit_ = false;
  base::Thread thread_;
};

}  // namespace engine
