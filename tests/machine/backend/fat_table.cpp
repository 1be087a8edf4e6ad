/*
 * Checks the boot sector, works out where the parts of the volume lie, and keeps the allocation
 * table in memory. Get and Set work on that copy; changes reach the medium when WriteBack sends
 * the touched bytes to all table copies, along with the free count if the volume stores one. Mark
 * and Link do both steps, and Chain follows the links to give extents. Extents count clusters from
 * the start of the data area, while table entries and links are numbered kFirstCluster higher.
 */
#include "tests/machine/backend/fat_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "tests/machine/backend/fat_entries.h"

namespace machine::backend {
namespace {

struct [[gnu::packed]] BootSector {
  uint8_t jump[3];
  char maker[8];
  uint16_t sector_size;
  uint8_t cluster_sectors;
  uint16_t reserved_sectors;
  uint8_t copies;
  uint16_t root_entries;
  uint16_t short_sectors;
  uint8_t media;
  uint16_t short_table_sectors;
  uint32_t geometry;
  uint32_t hidden_sectors;
  uint32_t sectors;
  // From here on FAT32 only.
  uint32_t table_sectors;
  uint32_t flags_and_version;
  uint32_t root_cluster;
  uint16_t info_sector;
  uint16_t backup_sector;
};

constexpr uint64_t kSerialOffset16 = 39;
constexpr uint64_t kSerialOffset32 = 67;
constexpr uint64_t kFreeCountOffset = 488;
constexpr uint64_t kMostClusters12 = 4084;
constexpr uint64_t kMostClusters16 = 65524;
// What the file system keeps of the boot sector: all up to its count of sectors.
constexpr size_t kBootHead = 0x24;
// The values below the end mark that end a chain too.
constexpr uint32_t kOtherEndMarks = 7;

}  // namespace

FatTable::FatTable(const Medium& medium) : medium_(medium), boot_head_(medium.Read(0, kBootHead)) {
  const auto boot = medium.Get<BootSector>(0);
  const uint64_t sector = boot.sector_size;
  const uint64_t table_size =
      (boot.short_table_sectors != 0 ? boot.short_table_sectors : boot.table_sectors) * sector;
  if ((boot.jump[0] != 0xEB && boot.jump[0] != 0xE9) || sector != medium.sector_size() ||
      !std::has_single_bit(boot.cluster_sectors) || boot.reserved_sectors == 0 ||
      boot.copies == 0) {
    Refuse(Status::kDiskCorrupt);
  }
  facts_.cluster_size = boot.cluster_sectors * sector;
  facts_.length = (boot.short_sectors != 0 ? boot.short_sectors : boot.sectors) * sector;
  facts_.boot_length = boot.reserved_sectors * sector;
  // The parts follow one another: reserved sectors, table copies, root entries, data. With
  // root_entries at 0 the data starts right at root_offset_.
  root_offset_ = facts_.boot_length + boot.copies * table_size;
  facts_.data_offset = root_offset_ + RoundUp(boot.root_entries * sizeof(FatEntry), sector);
  if (facts_.data_offset >= facts_.length || facts_.length > medium.size()) {
    Refuse(Status::kDiskCorrupt);
  }
  facts_.clusters = (facts_.length - facts_.data_offset) / facts_.cluster_size;
  const bool is_32 = boot.short_table_sectors == 0 || facts_.clusters > kMostClusters16;
  facts_.fat_bits = is_32 ? 32 : facts_.clusters > kMostClusters12 ? 16 : 12;
  // Each cluster needs an entry, so that Get and Set stay inside the table for the clusters
  // counted here.
  if ((facts_.clusters + kFirstCluster) * facts_.fat_bits > table_size * 8) {
    Refuse(Status::kDiskCorrupt);
  }

  const uint64_t serial_offset = is_32 ? kSerialOffset32 : kSerialOffset16;
  facts_.serial_number = medium.Get<uint32_t>(serial_offset);
  label_offsets_ = {serial_offset + sizeof(uint32_t)};
  if (is_32) {
    root_cluster_ = boot.root_cluster;
    free_count_offset_ = boot.info_sector * sector + kFreeCountOffset;
    label_offsets_.push_back(boot.backup_sector * sector + label_offsets_[0]);
  }
  for (int copy = 0; copy < boot.copies; ++copy) {
    copy_offsets_.push_back(facts_.boot_length + copy * table_size);
  }
  table_ = medium.Read(copy_offsets_[0], table_size);
  // Get and Set move four bytes at a time, so the last entries need room behind them.
  table_.resize(table_size + sizeof(uint32_t));
  for (uint64_t lcn = 0; lcn < facts_.clusters; ++lcn) free_count_ += !IsUsed(lcn);
}

// FAT32 uses 28 bits of an entry, so the mark is 0xFFFFFFF there and 0xFFF on FAT12. It also
// serves as the mask for an entry's value.
uint32_t FatTable::EndMark() const { return (1u << std::min(facts_.fat_bits, 28u)) - 1; }

// On FAT12, cluster 3 starts at bit 36: four bytes are read from byte 4 on and shifted right by 4.
uint32_t FatTable::Get(uint32_t cluster) const {
  const uint64_t bit = uint64_t{cluster} * facts_.fat_bits;
  uint32_t word;
  std::memcpy(&word, &table_[bit / 8], sizeof word);
  return word >> bit % 8 & EndMark();
}

void FatTable::Set(uint32_t cluster, uint32_t value) {
  // Has to come before the write, while the old value can still be read: freeing adds one, taking
  // subtracts one, and relinking changes nothing.
  free_count_ += (value == 0) - (Get(cluster) == 0);
  const uint64_t bit = uint64_t{cluster} * facts_.fat_bits;
  uint32_t word;
  std::memcpy(&word, &table_[bit / 8], sizeof word);
  // Keeps the bits of neighbouring entries, and the upper four bits of a FAT32 entry.
  word = (word & ~(EndMark() << bit % 8)) | value << bit % 8;
  std::memcpy(&table_[bit / 8], &word, sizeof word);
}

void FatTable::WriteBack(Extent extent) {
  const uint64_t first_bit = (extent.lcn + kFirstCluster) * facts_.fat_bits;
  const uint64_t end = DivideRoundingUp(first_bit + extent.count * facts_.fat_bits, 8);
  for (const uint64_t copy : copy_offsets_) {
    medium_.Write(copy + first_bit / 8, {&table_[first_bit / 8], &table_[end]});
  }
  if (free_count_offset_ != 0) medium_.Put(free_count_offset_, free_count_);
}

void FatTable::Mark(Extent extent, bool used) {
  for (uint64_t index = 0; index < extent.count; ++index) {
    // Until Link joins them, each taken cluster is a chain of its own.
    Set(extent.lcn + index + kFirstCluster, used ? EndMark() : 0);
  }
  WriteBack(extent);
}

std::vector<Extent> FatTable::Chain(uint32_t first_cluster) const {
  std::vector<Extent> extents;
  if (first_cluster == 0) return extents;
  uint64_t steps = 0;
  for (uint32_t cluster = first_cluster; cluster < EndMark() - kOtherEndMarks;
       cluster = Get(cluster)) {
    const uint32_t lcn = cluster - kFirstCluster;
    // Links below kFirstCluster wrap to a huge lcn and are refused as out of range; the step count
    // stops a chain that runs in a circle.
    if (lcn >= facts_.clusters || ++steps > facts_.clusters) Refuse(Status::kFileCorrupt);
    if (extents.empty() || extents.back().lcn + extents.back().count != lcn) {
      extents.push_back({lcn, 0});
    }
    ++extents.back().count;
  }
  return extents;
}

uint32_t FatTable::Link(const std::vector<Extent>& extents) {
  uint32_t next = EndMark();
  for (auto extent = extents.rbegin(); extent != extents.rend(); ++extent) {
    // Works from the end, so that each cluster gets the number of the one after it. For {3, 2} and
    // {7, 1} with kFirstCluster at 2, cluster 9 gets the end mark, 6 gets 9, 5 gets 6, and 5 is
    // returned.
    for (uint64_t index = extent->count; index-- > 0;) {
      const uint32_t cluster = extent->lcn + index + kFirstCluster;
      Set(cluster, std::exchange(next, cluster));
    }
    WriteBack(*extent);
  }
  return extents.empty() ? 0 : next;
}

}  // namespace machine::backend
