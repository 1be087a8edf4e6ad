// The two ways of getting a pattern onto free clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/pages.h"
#include "engine/io/free_runs.h"
#include "engine/passes/chunk_filler.h"
#include "engine/passes/pass.h"

namespace engine {

// An open volume, and the facts that its free clusters are found and addressed by.
struct ClusterSpace {
  NTSTATUS Open(std::wstring_view volume_path);

  std::wstring path;
  base::UniqueHandle volume;
  uint64_t data_offset = 0;
  uint64_t free_clusters = 0;
  uint32_t cluster_size = 0;
};

class ClusterWriter {
 public:
  // Throws std::bad_alloc when there is no memory for a chunk.
  explicit ClusterWriter(const ClusterSpace& space);
  virtual ~ClusterWriter() = default;

  // Comes before each pass. A failure means that the pass cannot be written.
  virtual NTSTATUS Prepare() { return STATUS_SUCCESS; }
  // The most that one Write takes. 0 when the volume has nothing free.
  uint32_t chunk_clusters() const { return chunk_clusters_; }

  virtual NTSTATUS BeginPass(const CPass& pass);
  virtual NTSTATUS Write(const CPass& pass, FreeRun chunk) = 0;
  virtual NTSTATUS EndPass();
  // Whether the file system turned a write away, so that another way must be taken.
  virtual bool IsRefusal(NTSTATUS /*status*/) const { return false; }

 protected:
  base::MutableByteSpan Buffer(uint64_t clusters) const;
  // The pass's pattern for so many clusters, from the pass begun last.
  base::MutableByteSpan Pattern(uint64_t clusters);

  const ClusterSpace& space_;
  uint32_t chunk_clusters_;
  base::Pages buffer_;

 private:
  std::optional<ChunkFiller> filler_;
  uint64_t bytes_left_ = 0;  // What the pass may still write, as far as the volume said.
};

// Writes through the volume, which Windows allows only before Vista, or under the lock.
class DirectWriter final : public ClusterWriter {
 public:
  using ClusterWriter::ClusterWriter;

  NTSTATUS Write(const CPass& pass, FreeRun chunk) override;
  bool IsRefusal(NTSTATUS status) const override { return status == STATUS_ACCESS_DENIED; }
};

// Keeps the pattern in a fill file and has the file system move that file onto each chunk. The
// clusters that the file lies on were free too, and are never found by a search; they get their
// pattern because the whole file is rewritten at the start of each pass.
class FillFileWriter final : public ClusterWriter {
 public:
  using ClusterWriter::ClusterWriter;
  ~FillFileWriter() override;

  NTSTATUS Prepare() override;
  NTSTATUS BeginPass(const CPass& pass) override;
  NTSTATUS Write(const CPass& pass, FreeRun chunk) override;
  NTSTATUS EndPass() override;

 private:
  NTSTATUS Allocate(uint64_t free_clusters);
  NTSTATUS WriteFile(const CPass& pass, uint64_t clusters);
  NTSTATUS MoveOnto(FreeRun chunk);

  base::UniqueHandle file_;
};

}  // namespace engine
