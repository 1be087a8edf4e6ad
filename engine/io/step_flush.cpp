#include "engine/io/step_flush.h"

namespace engine {

void StepFlusher::Written(uint64_t bytes) {
  if (!enabled_) return;
  left_ -= std::min(left_, bytes);
  unflushed_ += bytes;
  if (unflushed_ < current_ || left_ == 0) return;
  unflushed_ = 0;
  current_ = std::min(current_ * 2, step_);
  const NTSTATUS status = flush_(target_);
  if (failure_ == STATUS_SUCCESS) failure_ = status;
}

}  // namespace engine
