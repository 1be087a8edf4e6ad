#include "engine/passes/chunk_filler.h"

#include <algorithm>
#include <new>

#include "base/arithmetic.h"

namespace engine {
namespace {

// What the generator makes at a time, at most, beside the writer.
constexpr size_t kBatchSize = base::kMiB;
// A smaller buffer is filled in less time than it takes to hand it from one thread to the other.
constexpr size_t kSmallestAheadBuffer = 64 * base::kKiB;
// Each half of a large buffer is a whole number of these, as unbuffered writes need.
constexpr size_t kHalfAlignment = 64 * base::kKiB;

size_t Smaller(uint64_t a, size_t b) { return static_cast<size_t>(std::min<uint64_t>(a, b)); }

}  // namespace

ChunkFiller::ChunkFiller(const CPass& pass, base::MutableByteSpan buffer, uint64_t pass_bytes,
                         Pieces pieces)
    : pass_(pass), buffer_(buffer) {
  if (pass.IsConstant()) {
    constant_filled_ = Smaller(pass_bytes, buffer.size());
    pass.Fill(buffer.first(constant_filled_));
    return;
  }
  const bool may_go_ahead = buffer.size() >= kSmallestAheadBuffer && pass_bytes > buffer.size() / 2;
  // Before the filler's thread, which may use it at once.
  if (pass_bytes >= kSharedFillSize && (may_go_ahead || buffer.size() >= kSharedFillSize)) {
    team_.emplace();
  }
  if (may_go_ahead) ahead_ = StartAhead(buffer, pass_bytes, pieces);
}

ChunkFiller::~ChunkFiller() {
  AwaitFill();
  if (!thread_) return;
  quit_ = true;
  start_->Set();
  thread_.Join();
}

bool ChunkFiller::StartAhead(base::MutableByteSpan buffer, uint64_t pass_bytes, Pieces pieces) {
  if (buffer.size() <= kBatchSize) {
    if (pass_bytes <= buffer.size()) return false;
    slot_size_ = buffer.size();
    const size_t batch = kBatchSize / slot_size_ * slot_size_;
    own_batches_ = base::Pages{2 * batch};
    if (!own_batches_) return false;
    batches_[0] = own_batches_.bytes().first(batch);
    batches_[1] = own_batches_.bytes().subspan(batch);
  } else {
    // A writer that puts each chunk in place at once fills it in place.
    if (pieces == Pieces::kWhole) return false;
    slot_size_ = buffer.size() / 2 / kHalfAlignment * kHalfAlignment;
    batches_[0] = buffer.first(slot_size_);
    batches_[1] = buffer.subspan(slot_size_, slot_size_);
  }
  try {
    start_.emplace(base::Event::kAutoReset);
    done_.emplace(base::Event::kAutoReset);
    thread_ = base::Thread{[this] { Run(); }};
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!thread_) return false;
  Order(0, pass_bytes);
  return true;
}

base::MutableByteSpan ChunkFiller::Next(size_t size, uint64_t upcoming) {
  if (!ahead_) {
    const base::MutableByteSpan chunk = buffer_.first(std::min(size, buffer_.size()));
    if (!pass_.IsConstant()) {
      Make(chunk);
    } else if (chunk.size() > constant_filled_) {
      // More than the pass was said to write, as when a stream grows between two passes.
      constant_filled_ = chunk.size();
      pass_.Fill(chunk);
    }
    return chunk;
  }
  if (next_slot_ == 0 || size > slot_size_ - slot_used_) {
    if (next_slot_ == made_[current_]) {
      // Every chunk of this batch is written by now, so it can be made anew while the writer takes
      // the next one.
      const size_t used = current_;
      current_ = 1 - current_;
      next_slot_ = 0;
      AwaitFill();
      if (made_[current_] == 0) {
        // More is wanted than the writer foresaw.
        Make(Slot(current_, 0));
        made_[current_] = 1;
      }
      const uint64_t wanted = size + upcoming;
      const uint64_t covered = uint64_t{made_[current_]} * slot_size_;
      made_[used] = 0;
      if (wanted > covered) Order(used, wanted - covered);
    }
    ++next_slot_;
    slot_used_ = 0;
  }
  // Chunks smaller than a slot follow each other in it, each on bytes of its own, at offsets that
  // are sums of earlier sizes and so aligned as those are.
  const base::MutableByteSpan piece =
      Slot(current_, next_slot_ - 1).subspan(slot_used_, std::min(size, slot_size_ - slot_used_));
  slot_used_ += piece.size();
  return piece;
}

base::MutableByteSpan ChunkFiller::Slot(size_t batch, size_t slot) const {
  return batches_[batch].subspan(slot * slot_size_, slot_size_);
}

void ChunkFiller::Order(size_t batch, uint64_t bytes) {
  const size_t slots = batches_[batch].size() / slot_size_;
  made_[batch] = Smaller((bytes + slot_size_ - 1) / slot_size_, slots);
  request_ = batches_[batch].first(made_[batch] * slot_size_);
  pending_ = true;
  start_->Set();
}

void ChunkFiller::AwaitFill() {
  if (!pending_) return;
  done_->Wait();
  pending_ = false;
}

void ChunkFiller::Make(base::MutableByteSpan bytes) {
  if (team_) return pass_.FillWith(bytes, *team_);
  pass_.Fill(bytes);
}

void ChunkFiller::Run() {
  for (;;) {
    start_->Wait();
    if (quit_) return;
    Make(request_);
    done_->Set();
  }
}

}  // namespace engine
