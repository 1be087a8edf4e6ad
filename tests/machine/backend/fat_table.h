#pragma once

#include "tests/machine/backend/image.h"

namespace machine::backend {

// The geometry of a FAT volume and its allocation table, which is read once and written through.
class FatTable {
 public:
  static constexpr uint32_t kFirstCluster = 2;

  explicit FatTable(const Medium& medium);

  const VolumeFacts& facts() const { return facts_; }
  // The head of the boot sector as it was read.
  const Bytes& boot_head() const { return boot_head_; }
  // FAT32 has a root cluster, the others a fixed root area that ends where the data begins.
  uint32_t root_cluster() const { return root_cluster_; }
  uint64_t root_offset() const { return root_offset_; }
  // Where the boot sector and its backup repeat the label.
  const std::vector<uint64_t>& label_offsets() const { return label_offsets_; }

  bool IsUsed(uint64_t lcn) const { return Get(lcn + kFirstCluster) != 0; }
  uint32_t free_count() const { return free_count_; }
  void Mark(Extent extent, bool used);

  std::vector<Extent> Chain(uint32_t first_cluster) const;
  // Gives the first cluster, 0 for none.
  uint32_t Link(const std::vector<Extent>& extents);

 private:
  uint32_t EndMark() const;
  uint32_t Get(uint32_t cluster) const;
  void Set(uint32_t cluster, uint32_t value);
  void WriteBack(Extent extent);

  Medium medium_;
  VolumeFacts facts_{};
  uint32_t root_cluster_ = 0;
  uint64_t root_offset_ = 0;
  uint64_t free_count_offset_ = 0;
  std::vector<uint64_t> label_offsets_;
  std::vector<uint64_t> copy_offsets_;
  Bytes table_;
  Bytes boot_head_;
  uint32_t free_count_ = 0;
};

}  // namespace machine::backend
