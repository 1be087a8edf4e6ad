#include "engine/pattern_writer.h"

#include <algorithm>

#include "engine/io/step_flush.h"
#include "engine/io/sync_io.h"
#include "engine/passes/chunk_filler.h"

namespace engine {
namespace {

// Smaller targets would be written in fewer than ten chunks, and show little progress.
constexpr uint64_t kLargeTargetSize = uint64_t{10} * kLargeBufferSize;

class PatternWriter {
 public:
  using Flush = NTSTATUS (*)(HANDLE target);

  PatternWriter(CEraseContext& context, HANDLE target, Flush flush, base::MutableByteSpan buffer)
      : context_(context), target_(target), flush_(flush), buffer_(buffer) {}

  Overwrite Write(std::span<const ByteRange> ranges) {
    outcome_.stopped = context_.bytes_total == 0 ? !SkipPasses() : !WriteEveryPass(ranges);
    return outcome_;
  }

 private:
  // Each of these is false when the caller wants to stop.

  bool SkipPasses() {
    context_.pass_index = context_.pass_count;
    outcome_.whole_pass = true;
    return context_.ReportProgress();
  }

  bool WriteEveryPass(std::span<const ByteRange> ranges) {
    for (const auto& pass : context_.passes) {
      ++context_.pass_index;
      context_.bytes_done = 0;
      StepFlusher flusher{target_, flush_, StepFlushedBytes(*pass)};
      if (!WritePass(*pass, flusher, ranges)) {
        outcome_.failure.Note(flusher.Finish());
        return false;
      }
      if (!EndPass(flusher)) return false;
    }
    return true;
  }

  // The filler, and the threads that make its bytes, end with the pass's writes, before the pass's
  // end is flushed and told, and before a stop returns.
  bool WritePass(const CPass& pass, StepFlusher& flusher, std::span<const ByteRange> ranges) {
    // While it flushes, the filler makes what comes after.
    ChunkFiller filler{pass, buffer_, context_.bytes_total, ChunkFiller::Pieces::kHalves,
                       flusher.steps() ? ChunkFiller::Waits::kOnTheWay : ChunkFiller::Waits::kNone};
    for (const ByteRange& range : ranges) {
      if (!WriteRange(filler, flusher, range)) return false;
    }
    return true;
  }

  bool WriteRange(ChunkFiller& filler, StepFlusher& flusher, const ByteRange& range) {
    for (uint64_t written = 0; written < range.length;) {
      const size_t chunk = ChunkSizeFor(range.length - written);
      last_write_ = WriteChunk(filler, chunk, range.offset + written);
      flusher.Written(chunk);
      written += chunk;
      context_.bytes_done += chunk;
      if (!context_.ReportProgress(last_write_)) return false;
    }
    return true;
  }

  // The status of the first piece that failed, though every piece is written.
  NTSTATUS WriteChunk(ChunkFiller& filler, size_t size, uint64_t offset) {
    NTSTATUS chunk_status = STATUS_SUCCESS;
    for (size_t put = 0; put < size;) {
      const uint64_t upcoming = context_.bytes_total - context_.bytes_done - size;
      const base::MutableByteSpan piece = filler.Next(size - put, upcoming);
      const NTSTATUS status = outcome_.failure.Note(
          SyncWriteFile(target_, nullptr, piece.data(), piece.size(), offset + put, kWriteKey));
      if (chunk_status == STATUS_SUCCESS) chunk_status = status;
      put += piece.size();
    }
    return chunk_status;
  }

  // A flush that failed on the way fails the pass as the last one would.
  bool EndPass(StepFlusher& flusher) {
    const NTSTATUS stepped = outcome_.failure.Note(flusher.Finish());
    const NTSTATUS flushed = outcome_.failure.Note(flush_(target_));
    outcome_.whole_pass = true;
    const NTSTATUS flush_status = stepped != STATUS_SUCCESS ? stepped : flushed;
    return context_.ReportPassEnd(last_write_ != STATUS_SUCCESS ? last_write_ : flush_status);
  }

  // What a pass flushes in steps. One that makes its bytes as it writes flushes them on the way, so
  // that the device works meanwhile. A constant one has nothing to make: a flush before its end
  // would only keep the writer from the cache while the device works, and it gets none.
  uint64_t StepFlushedBytes(const CPass& pass) const {
    return pass.IsConstant() ? 0 : context_.bytes_total;
  }

  size_t ChunkSizeFor(uint64_t remaining) const {
    return static_cast<size_t>(std::min<uint64_t>(remaining, buffer_.size()));
  }

  CEraseContext& context_;
  HANDLE target_;
  Flush flush_;
  base::MutableByteSpan buffer_;
  NTSTATUS last_write_ = STATUS_SUCCESS;
  Overwrite outcome_;
};

}  // namespace

Result WritePasses(CEraseContext& context, HANDLE target, bool allow_large_buffer, uint64_t start) {
  // An end beyond the largest offset would wrap around, to the start of the target.
  if (!base::Fits(start, context.bytes_total, INT64_MAX)) {
    return context.Finish(STATUS_INVALID_PARAMETER);
  }
  const bool large = allow_large_buffer && context.bytes_total >= kLargeTargetSize;
  if (!context.AllocWorkBuffers(large ? WorkBuffers::kSmallAndLarge : WorkBuffers::kSmall)) {
    return context.Finish(kOutOfMemory, STATUS_INSUFFICIENT_RESOURCES);
  }
  const base::Pages& buffer = large ? context.large_buffer : context.small_buffer;
  const ByteRange range{start, context.bytes_total};
  const Overwrite outcome =
      PatternWriter{context, target, FlushVolume, buffer.bytes()}.Write({&range, 1});
  if (!outcome.stopped) return context.Finish(outcome.failure.status());
  return context.Finish(kStopped, outcome.failure.status());
}

Overwrite WritePassesOver(CEraseContext& context, HANDLE target,
                          std::span<const ByteRange> ranges) {
  if (!context.AllocWorkBuffers(WorkBuffers::kSmall)) throw std::bad_alloc();
  context.bytes_total = 0;
  for (const ByteRange& range : ranges) context.bytes_total += range.length;
  return PatternWriter{context, target, FlushIfSupported, context.small_buffer.bytes()}.Write(
      ranges);
}

}  // namespace engine
