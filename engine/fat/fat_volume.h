#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/pages.h"
#include "engine/containers/fs_object.h"
#include "engine/fat/boot_sector.h"
#include "engine/fat/directory_entry.h"
#include "engine/fat/sector_cache.h"

namespace engine {

// What the table says of a bad cluster, whatever its type. Greater values end a chain.
inline constexpr uint32_t kBadCluster = 0x0FFFFFF7;

// A copy of a folder's entries, and where on the volume they came from.
struct FatFolder {
  std::span<const DirectoryEntry> entries() const {
    return {reinterpret_cast<const DirectoryEntry*>(data.data()), entry_count};
  }

  base::Pages data;
  size_t entry_count = 0;
  std::vector<uint64_t> sector_offsets;  // in bytes, one for each sector of `data`
};

// Reads a FAT12, FAT16 or FAT32 volume through a handle that stays the caller's. Whatever is
// damaged gives STATUS_DISK_CORRUPT_ERROR.
class CFatVolume {
 public:
  // `sectors_per_cluster` may be 0 or 1 for what the boot sector says.
  CFatVolume(HANDLE volume, uint32_t sector_size, uint32_t sectors_per_cluster);

  // After a failed mount the type is kUnknown.
  NTSTATUS mount_status() const { return mount_status_; }
  const FatGeometry& geometry() const { return geometry_; }
  HANDLE handle() const { return volume_; }
  static uint32_t GetEntrySize() { return kFatEntrySize; }

  // kBadCluster when the table cannot be read.
  uint32_t GetFatEntry(uint32_t cluster);
  // 0 when none follows.
  uint32_t GetNextCluster(uint32_t cluster);
  // -1 for a cluster that the volume does not have.
  int64_t GetClusterSector(uint32_t cluster) const;
  // The lowest one from `start` on, or `start`; plus the clusters that would fit before the first.
  uint32_t FindLowestUsedCluster(uint32_t start);

  // Visits a chain that leads over used clusters of the volume to its end, and not in a circle.
  // Ends with the visitor's first status other than 0.
  NTSTATUS FollowChain(uint32_t first, const std::function<NTSTATUS(uint32_t cluster)>& visit);
  // Gives an object its extents, whose cluster numbers count from the first data cluster.
  NTSTATUS AddChain(uint32_t first, CFsObject& object);

  NTSTATUS MakeRootObject(std::unique_ptr<CFsObject>* root);
  NTSTATUS LoadFolder(const CFsObject& object, FatFolder* folder);

 private:
  NTSTATUS Mount(uint32_t sector_size, uint32_t sectors_per_cluster);
  NTSTATUS CheckFirstFatEntry();
  NTSTATUS ReadFatEntry(uint32_t cluster, uint32_t* entry);
  NTSTATUS ReadFatBytes(uint64_t position, base::MutableByteSpan bytes);
  NTSTATUS AppendSectors(uint64_t first, uint32_t count, FatFolder& folder) const;

  HANDLE volume_;
  FatGeometry geometry_;
  CSectorCache cache_;
  NTSTATUS mount_status_;
};

}  // namespace engine
