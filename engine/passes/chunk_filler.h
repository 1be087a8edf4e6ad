// Hands a writer the chunks of one pass, each filled with the pass's pattern.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/event.h"
#include "base/pages.h"
#include "base/thread.h"
#include "engine/passes/generator_team.h"
#include "engine/passes/pass.h"

namespace engine {

// A constant pattern is filled once. A random one is made for each chunk, and when the pass writes
// more than one large chunk, the chunks to come are made on a thread of the filler's own while the
// writer writes those before, so that the generator's time hides behind the device's. That thread
// lives as long as the filler: a writer that stops destroys it, and waits at most for the one batch
// of chunks being made.
//
// The chunks are made in batches of 1 or 2 MiB, so that the two threads meet rarely: a writer's
// buffer of up to 1 MiB gets a ring of batches of its own while the pass runs, and a chunk is then
// handed out of them. The filler's thread makes the batches in the order that the writer takes
// them, and goes on as long as a batch is free. A writer that waits on the way gets a deeper ring,
// which the filler fills while the writer waits for the device, so that the bytes are at hand when
// the writer goes on; a shorter pass gets two batches. A larger buffer is worked in halves, and
// then a chunk comes in two pieces, if the writer takes pieces; if not, it is filled in place. When
// there is no memory or thread for this, each chunk is filled in the writer's buffer before it is
// written, as if there were no filler.
//
// A random fill of a megabyte or more is shared by a team of threads that the filler keeps for its
// pass, and that end with it, after the batch being made.
class ChunkFiller {
 public:
  // Whether the writer takes a chunk in pieces, each written by a write of its own.
  enum class Pieces { kWhole, kHalves };
  // Whether the writer waits for the device between its writes, as for the flushes on the way.
  enum class Waits { kNone, kOnTheWay };

  // `pass_bytes` is what the pass writes in all, through `buffer`.
  ChunkFiller(const CPass& pass, base::MutableByteSpan buffer, uint64_t pass_bytes,
              Pieces pieces = Pieces::kWhole, Waits waits = Waits::kNone);
  ChunkFiller(const ChunkFiller&) = delete;
  ChunkFiller& operator=(const ChunkFiller&) = delete;
  ~ChunkFiller();

  // The next bytes to write, at most `size` of them, and all of them unless the buffer is worked
  // in halves; aligned as the buffer is. `upcoming` is what the pass writes after these, and as
  // much of it as a batch holds is made in the meantime. The bytes stay as they are until the
  // next call.
  base::MutableByteSpan Next(size_t size, uint64_t upcoming);

 private:
  bool StartAhead(base::MutableByteSpan buffer, uint64_t pass_bytes, Pieces pieces, Waits waits);
  base::MutableByteSpan Slot(uint64_t batch, size_t slot) const;
  size_t SlotsIn(uint64_t batch) const { return slots_[batch % batch_count_]; }
  void TakeNextBatch(uint64_t wanted);
  uint64_t Order(uint64_t bytes);
  void AwaitMade(uint64_t batch);
  // On one thread at a time: the writer's, or the filler's while the writer waits.
  void Make(base::MutableByteSpan bytes);
  void Run();

  const CPass& pass_;
  base::MutableByteSpan buffer_;
  size_t constant_filled_ = 0;  // How much of the buffer holds a constant pattern.
  // Ahead: a ring of batches, each a whole number of slots as large as a chunk or a piece. Batches
  // are counted from the pass's start; batch n lies at n modulo their count.
  static constexpr size_t kMostBatches = 8;
  bool ahead_ = false;
  base::Pages own_batches_;
  std::array<base::MutableByteSpan, kMostBatches> batches_;
  size_t batch_count_ = 0;
  size_t slot_size_ = 0;
  std::array<size_t, kMostBatches> slots_ = {};  // Slots ordered in each batch.
  uint64_t taken_ = 0;    // Batches that chunks were taken from; the last is the current one.
  size_t next_slot_ = 0;  // The one after the slot that chunks are taken from; 0 before the first.
  size_t slot_used_ = 0;  // What was taken of that slot.
  // For a random pass that makes a megabyte or more at a time: it ends with the filler.
  std::optional<GeneratorTeam> team_;
  // Between the two threads: the writer orders batches in turn, and the filler makes them in
  // turn. The slots of a batch are set before it is ordered, and its bytes are made before it is
  // counted made; neither side touches a batch that the other may be using.
  std::atomic<uint64_t> ordered_ = 0;
  std::atomic<uint64_t> made_ = 0;
  std::atomic<bool> quit_ = false;
  std::optional<base::Event> start_;
  std::optional<base::Event> done_;
  base::Thread thread_;
};

}  // namespace engine
