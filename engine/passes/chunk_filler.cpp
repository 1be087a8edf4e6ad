#include "engine/passes/chunk_filler.h"

#include <algorithm>
#include <new>

#include "base/arithmetic.h"
#include "engine/io/step_flush.h"

namespace engine {
namespace {

// What the generator makes at a time, at most, beside the writer.
constexpr size_t kBatchSize = base::kMiB;
// For a writer that waits on the way: what the generator makes ahead while the writer waits for the
// device, in batches large enough that the threads meet rarely. The ring holds a whole step between
// two flushes, so that while the device flushes one step the bytes of the next are all made, and
// the writer then writes at the speed of the cache.
constexpr size_t kFlushedPassBatches = 8;
constexpr size_t kFlushedPassBatchSize = 2 * base::kMiB;
static_assert(kFlushedPassBatches * kFlushedPassBatchSize >= kFlushStep);
// A smaller buffer is filled in less time than it takes to hand it from one thread to the other.
constexpr size_t kSmallestAheadBuffer = 64 * base::kKiB;
// Each half of a large buffer is a whole number of these, as unbuffered writes need.
constexpr size_t kHalfAlignment = 64 * base::kKiB;

size_t Smaller(uint64_t a, size_t b) { return static_cast<size_t>(std::min<uint64_t>(a, b)); }

}  // namespace

ChunkFiller::ChunkFiller(const CPass& pass, base::MutableByteSpan buffer, uint64_t pass_bytes,
                         Pieces pieces, Waits waits)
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
  if (may_go_ahead) ahead_ = StartAhead(buffer, pass_bytes, pieces, waits);
}

ChunkFiller::~ChunkFiller() {
  if (!thread_) return;
  // The filler ends after the batch that it is making, if any.
  quit_ = true;
  start_->Set();
  thread_.Join();
}

bool ChunkFiller::StartAhead(base::MutableByteSpan buffer, uint64_t pass_bytes, Pieces pieces,
                             Waits waits) {
  static_assert(kFlushedPassBatches <= kMostBatches);
  if (buffer.size() <= kBatchSize) {
    if (pass_bytes <= buffer.size()) return false;
    slot_size_ = buffer.size();
    const bool deep = waits == Waits::kOnTheWay;
    batch_count_ = deep ? kFlushedPassBatches : 2;
    const size_t batch = (deep ? kFlushedPassBatchSize : kBatchSize) / slot_size_ * slot_size_;
    own_batches_ = base::Pages{batch_count_ * batch};
    if (!own_batches_) return false;
    for (size_t index = 0; index < batch_count_; ++index) {
      batches_[index] = own_batches_.bytes().subspan(index * batch, batch);
    }
  } else {
    // A writer that puts each chunk in place at once fills it in place.
    if (pieces == Pieces::kWhole) return false;
    slot_size_ = buffer.size() / 2 / kHalfAlignment * kHalfAlignment;
    batch_count_ = 2;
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
  Order(pass_bytes);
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
    if (taken_ == 0 || next_slot_ == SlotsIn(taken_ - 1)) TakeNextBatch(size + upcoming);
    ++next_slot_;
    slot_used_ = 0;
  }
  // Chunks smaller than a slot follow each other in it, each on bytes of its own, at offsets that
  // are sums of earlier sizes and so aligned as those are.
  const base::MutableByteSpan piece =
      Slot(taken_ - 1, next_slot_ - 1).subspan(slot_used_, std::min(size, slot_size_ - slot_used_));
  slot_used_ += piece.size();
  return piece;
}

// Every chunk of the current batch is written by now, so it can be made anew while the writer
// takes the next one. `wanted` is what the writer takes from here on.
void ChunkFiller::TakeNextBatch(uint64_t wanted) {
  const uint64_t next = taken_++;
  next_slot_ = 0;
  // More may be wanted than the writer foresaw.
  if (next == ordered_) Order(wanted);
  AwaitMade(next);
  uint64_t covered = 0;
  for (uint64_t batch = next; batch < ordered_; ++batch) covered += SlotsIn(batch) * slot_size_;
  while (ordered_ < next + batch_count_ && wanted > covered) covered += Order(wanted - covered);
}

base::MutableByteSpan ChunkFiller::Slot(uint64_t batch, size_t slot) const {
  return batches_[batch % batch_count_].subspan(slot * slot_size_, slot_size_);
}

// Orders the next batch, with as many slots as `bytes` take and it holds; gives what they hold.
uint64_t ChunkFiller::Order(uint64_t bytes) {
  const uint64_t batch = ordered_;
  const size_t slots = Smaller((bytes + slot_size_ - 1) / slot_size_,
                               batches_[batch % batch_count_].size() / slot_size_);
  slots_[batch % batch_count_] = slots;
  ordered_ = batch + 1;
  start_->Set();
  return uint64_t{slots} * slot_size_;
}

void ChunkFiller::AwaitMade(uint64_t batch) {
  while (made_ <= batch) done_->Wait();
}

void ChunkFiller::Make(base::MutableByteSpan bytes) {
  if (team_) return pass_.FillWith(bytes, *team_);
  pass_.Fill(bytes);
}

void ChunkFiller::Run() {
  for (;;) {
    start_->Wait();
    for (uint64_t batch = made_; batch < ordered_; batch = made_) {
      if (quit_) return;
      Make(batches_[batch % batch_count_].first(SlotsIn(batch) * slot_size_));
      made_ = batch + 1;
      done_->Set();
    }
    if (quit_) return;
  }
}

}  // namespace engine
