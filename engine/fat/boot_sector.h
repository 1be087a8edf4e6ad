#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace engine {

enum class FatType : uint32_t { kUnknown = 0, kFat12 = 12, kFat16 = 16, kFat32 = 32 };

inline constexpr uint32_t kFirstDataCluster = 2;
inline constexpr uint32_t kFatEntrySize = 32;  // of a folder's entry

struct FatGeometry {
  uint32_t cluster_size() const { return sector_size * sectors_per_cluster; }
  bool HasCluster(uint32_t cluster) const {
    return cluster >= kFirstDataCluster && cluster - kFirstDataCluster < cluster_count;
  }

  FatType type = FatType::kUnknown;
  uint32_t sector_size = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;
  uint32_t fat_count = 0;
  uint32_t sectors_per_fat = 0;
  uint32_t active_fat = 0;
  uint32_t root_entries = 0;  // FAT12 and FAT16
  uint32_t root_sectors = 0;
  uint32_t root_cluster = 0;  // FAT32
  uint32_t first_data_sector = 0;
  uint32_t cluster_count = 0;
  uint32_t total_sectors = 0;
};

// Empty unless the sector describes a FAT volume with sectors of its own size and, when
// `sectors_per_cluster` is above 1, with such clusters.
std::optional<FatGeometry> ParseFatBootSector(base::ByteSpan sector, uint32_t sectors_per_cluster);
// Only as far as the place of the clusters, which is known too for a FAT32 volume that has fewer of
// them than its type calls for. Windows mounts those.
std::optional<FatGeometry> ParseFatLayout(base::ByteSpan sector, uint32_t sectors_per_cluster);

// The sector in which this one says that a copy of it lies.
uint32_t GetBackupBootSector(base::ByteSpan sector);

}  // namespace engine
