#include "engine/files/extent_writer.h"

#include <algorithm>

#include "engine/io/open.h"
#include "engine/io/version.h"
#include "engine/io/volume.h"
#include "engine/passes/chunk_filler.h"

namespace engine {

std::optional<ExtentWriter> ExtentWriter::For(CEraseContext& context, HANDLE stream) {
  ExtentWriter writer{context, stream};
  if (IsVistaOrLater() || !writer.Attach()) return std::nullopt;
  return writer;
}

bool ExtentWriter::Attach() {
  uint64_t with_holes = 0;
  return NT_SUCCESS(OpenVolumeOf(&volume_, stream_)) && CanWipeRaw(stream_, volume_.get()) &&
         NT_SUCCESS(GetClusterSize(volume_.get(), &cluster_size_)) &&
         CountAllocatedClusters(stream_, &cluster_count_, &with_holes) && cluster_count_ > 0 &&
         NT_SUCCESS(GetFatDataOffset(volume_.get(), &data_offset_));
}

Overwrite ExtentWriter::WritePasses() {
  context_.bytes_total = cluster_count_ * cluster_size_;
  Overwrite outcome;
  for (const auto& pass : context_.passes) {
    NTSTATUS status = outcome.failure.Note(WritePass(*pass));
    if (status == STATUS_SUCCESS) {
      outcome.whole_pass = true;
      context_.bytes_done = context_.bytes_total;
      status = context_.ReportStatus(STATUS_SUCCESS);
    }
    outcome.stopped = status == kStatusStopped;
    if (status != STATUS_SUCCESS) break;
  }
  return outcome;
}

// The extents are asked for afresh in every pass, as a defragmenter may have moved them.
NTSTATUS ExtentWriter::WritePass(const CPass& pass) {
  ++context_.pass_index;
  context_.bytes_done = 0;
  RETURN_IF_FAILED(FlushIfSupported(stream_));
  ChunkFiller filler{pass, context_.small_buffer.bytes(), context_.bytes_total};
  RETURN_UNLESS_SUCCESS(
      ForEachExtent(stream_, [&](const Extent& extent) { return WriteExtent(filler, extent); }));
  return FlushIfSupported(volume_.get());
}

NTSTATUS ExtentWriter::WriteExtent(ChunkFiller& filler, const Extent& extent) {
  if (extent.lcn == kNoCluster) return STATUS_SUCCESS;
  const uint64_t start = data_offset_ + static_cast<uint64_t>(extent.lcn) * cluster_size_;
  const uint64_t size = static_cast<uint64_t>(extent.length) * cluster_size_;
  for (uint64_t written = 0; written < size;) {
    RETURN_UNLESS_SUCCESS(context_.ReportStatus(STATUS_SUCCESS));
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size - written, kSmallBufferSize));
    // The extents of a later pass may have grown past the first count.
    const uint64_t left =
        context_.bytes_total - std::min(context_.bytes_total, context_.bytes_done);
    const auto chunk = filler.Next(wanted, left - std::min<uint64_t>(left, wanted));
    RETURN_IF_FAILED(SyncWriteFile(volume_.get(), nullptr, chunk.data(), chunk.size(),
                                   start + written, kWriteKey));
    written += chunk.size();
    context_.bytes_done += chunk.size();
  }
  return STATUS_SUCCESS;
}

}  // namespace engine
