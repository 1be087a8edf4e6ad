// Hands a writer the chunks of one pass, each filled with the pass's pattern.
#pragma once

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
// The chunks are made in batches of about 1 MiB, so that the two threads meet rarely: a writer's
// buffer of up to 1 MiB gets two batches of its own while the pass runs, and a chunk is then handed
// out of them. A larger buffer is worked in halves, and then a chunk comes in two pieces, if the
// writer takes pieces; if not, it is filled in place. When there is no memory or thread for this,
// each chunk is filled in the writer's buffer before it is written, as if there were no filler.
//
// A random fill of a megabyte or more is shared by a team of threads that the filler keeps for its
// pass, and that end with it, after the batch being made.
class ChunkFiller {
 public:
  // Whether the writer takes a chunk in pieces, each written by a write of its own.
  enum class Pieces { kWhole, kHalves };

  // `pass_bytes` is what the pass writes in all, through `buffer`.
  ChunkFiller(const CPass& pass, base::MutableByteSpan buffer, uint64_t pass_bytes,
              Pieces pieces = Pieces::kWhole);
  ChunkFiller(const ChunkFiller&) = delete;
  ChunkFiller& operator=(const ChunkFiller&) = delete;
  ~ChunkFiller();

  // The next bytes to write, at most `size` of them, and all of them unless the buffer is worked
  // in halves; aligned as the buffer is. `upcoming` is what the pass writes after these, and as
  // much of it as a batch holds is made in the meantime. The bytes stay as they are until the
  // next call.
  base::MutableByteSpan Next(size_t size, uint64_t upcoming);

 private:
  bool StartAhead(base::MutableByteSpan buffer, uint64_t pass_bytes, Pieces pieces);
  base::MutableByteSpan Slot(size_t batch, size_t slot) const;
  void Order(size_t batch, uint64_t bytes);
  void AwaitFill();
  // On one thread at a time: the writer's, or the filler's while the writer waits.
  void Make(base::MutableByteSpan bytes);
  void Run();

  const CPass& pass_;
  base::MutableByteSpan buffer_;
  size_t constant_filled_ = 0;  // How much of the buffer holds a constant pattern.
  // Ahead: two batches of slots that take turns, each slot as large as a chunk or a piece.
  bool ahead_ = false;
  base::Pages own_batches_;
  base::MutableByteSpan batches_[2];
  size_t slot_size_ = 0;
  size_t made_[2] = {};   // Slots of fresh bytes in each batch.
  size_t current_ = 1;    // At first an empty batch, while the other is being made.
  size_t next_slot_ = 0;  // The one after the slot that chunks are taken from; 0 before the first.
  size_t slot_used_ = 0;  // What was taken of that slot.
  bool pending_ = false;
  // For a random pass that makes a megabyte or more at a time: it ends with the filler.
  std::optional<GeneratorTeam> team_;
  // Between the two threads: each side touches these only while the other waits.
  base::MutableByteSpan request_;
  bool quit_ = false;
  std::optional<base::Event> start_;
  std::optional<base::Event> done_;
  base::Thread thread_;
};

}  // namespace engine
