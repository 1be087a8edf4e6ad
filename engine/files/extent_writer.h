// Overwriting a stream on its volume, past the file system. That is the only way to reach the
// clusters of a compressed stream, which a write through the file leaves behind for new ones.
#pragma once

#include <optional>

#include "engine/io/extents.h"
#include "engine/pattern_writer.h"

namespace engine {

class ChunkFiller;

class ExtentWriter {
 public:
  // Nothing from Vista on, when the volume cannot be reached, or when the stream has no clusters.
  // The handle must outlive the writer.
  static std::optional<ExtentWriter> For(CEraseContext& context, HANDLE stream);

  // Ends at the first failure. Sets `bytes_total` to the size of the clusters.
  Overwrite WritePasses();
  // What one pass writes.
  uint64_t bytes() const { return cluster_count_ * cluster_size_; }

 private:
  ExtentWriter(CEraseContext& context, HANDLE stream) : context_(context), stream_(stream) {}

  bool Attach();
  NTSTATUS WritePass(const CPass& pass);
  NTSTATUS WriteExtent(ChunkFiller& filler, const Extent& extent);

  CEraseContext& context_;
  HANDLE stream_;
  base::UniqueHandle volume_;
  uint32_t cluster_size_ = 0;
  uint64_t cluster_count_ = 0;
  uint64_t data_offset_ = 0;
};

}  // namespace engine
