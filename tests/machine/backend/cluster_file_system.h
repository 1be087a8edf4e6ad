#pragma once

#include "tests/machine/backend/image.h"

namespace machine::backend {

// Where a stream's data lies.
struct Layout {
  std::vector<Extent> extents;
  uint64_t length = 0;
  // Behind this the stream reads as zeros, whatever its clusters hold.
  uint64_t valid_length = 0;
  // A sparse or compressed stream gets clusters when it is written, this many at a time.
  uint64_t unit = 0;

  uint64_t Clusters() const;
  std::vector<Extent> Slice(uint64_t vcn, uint64_t count = ~uint64_t{0} / 2) const;
  // Puts other extents in the place of `count` clusters, and gives the old ones.
  std::vector<Extent> Replace(uint64_t vcn, uint64_t count, const std::vector<Extent>& others);
};

// What NTFS and FAT do alike with the data of a stream, done as Windows does it: clusters are never
// cleared, neither when they are allocated nor when they are freed.
class ClusterFileSystem : public FileSystem {
 public:
  VolumeFacts Describe() override { return facts_; }
  std::vector<Extent> FreeExtents() override;
  Bytes Read(Stream stream, uint64_t offset, uint32_t length) override;
  void Write(Stream stream, uint64_t offset, ByteSpan data) override;
  void SetLength(Stream stream, uint64_t length) override;
  void SetAllocation(Stream stream, uint64_t allocation) override;
  std::vector<Extent> Extents(Stream stream) override { return Load(stream).extents; }
  void MoveClusters(Stream stream, uint64_t vcn, Extent target) override;
  void Zero(Stream stream, uint64_t offset, uint64_t end) override;

 protected:
  explicit ClusterFileSystem(const Medium& medium) : medium_(medium) {}

  virtual Layout Load(const Stream& stream) = 0;
  virtual void Store(const Stream& stream, const Layout& layout) = 0;
  virtual void Mark(Extent extent, bool used) = 0;

  // Takes free clusters, from where the last ones were taken unless `near` is given.
  std::vector<Extent> Allocate(uint64_t count, std::optional<uint64_t> near = {});
  void Release(const std::vector<Extent>& extents);
  // Makes the allocation just large enough for `size` bytes.
  void Fit(Layout& layout, uint64_t size);

  // These pass over holes.
  void ReadClusters(const Layout& layout, uint64_t offset, std::span<uint8_t> buffer) const;
  void WriteClusters(const Layout& layout, uint64_t offset, ByteSpan data);
  void ZeroClusters(const Layout& layout, uint64_t offset, uint64_t end);

  uint64_t OffsetOf(uint64_t lcn) const { return facts_.data_offset + lcn * facts_.cluster_size; }

  Medium medium_;
  VolumeFacts facts_{};
  uint64_t next_lcn_ = 0;

 private:
  using PieceVisitor = std::function<void(uint64_t on_medium, uint64_t in_range, uint64_t length)>;

  void ForEachPiece(const Layout& layout, uint64_t offset, uint64_t end,
                    const PieceVisitor& visit) const;
  void FillHoles(const Stream& stream, Layout& layout, uint64_t offset, uint64_t end);
};

}  // namespace machine::backend
