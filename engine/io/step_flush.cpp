#include "engine/io/step_flush.h"

#include <new>

namespace engine {

StepFlusher::StepFlusher(HANDLE target, Flush flush, uint64_t pass_bytes, uint64_t step)
    : target_(target), flush_(flush), step_(step), enabled_(pass_bytes > step) {
  if (!enabled_) return;
  try {
    start_.emplace(base::Event::kAutoReset);
    done_.emplace(base::Event::kAutoReset);
    thread_ = base::Thread{[this] { Run(); }};
  } catch (const std::bad_alloc&) {
  }
}

StepFlusher::~StepFlusher() {
  Finish();
  if (!thread_) return;
  quit_ = true;
  start_->Set();
  thread_.Join();
}

void StepFlusher::Written(uint64_t bytes) {
  if (!enabled_) return;
  unflushed_ += bytes;
  if (unflushed_ < step_ || (running_ && !done_->Wait(0))) return;
  if (running_) {
    running_ = false;
    Note(status_);
  }
  unflushed_ = 0;
  Start();
}

NTSTATUS StepFlusher::Finish() {
  if (running_) {
    done_->Wait();
    running_ = false;
    Note(status_);
  }
  return failure_;
}

void StepFlusher::Start() {
  if (!thread_) return Note(flush_(target_));
  running_ = true;
  start_->Set();
}

void StepFlusher::Run() {
  for (;;) {
    start_->Wait();
    if (quit_) return;
    status_ = flush_(target_);
    done_->Set();
  }
}

void StepFlusher::Note(NTSTATUS status) {
  if (failure_ == STATUS_SUCCESS) failure_ = status;
}

}  // namespace engine
