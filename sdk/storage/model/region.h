#pragma once

#include <cstdint>

#include "sdk/storage/model/byte_range.h"
#include "sdk/storage/model/flags.h"
#include "sdk/storage/model/storage_object.h"

namespace storage {

enum class RegionFlag : uint16_t {
  kUnallocated = 0x001,       // more than a cylinder of free space, or a disk without regions
  kDynamicExtent = 0x002,     // a part of a dynamic volume
  kPartition = 0x004,         // holds a volume
  kExtended = 0x008,          // the container of the logical partitions; other regions lie in it
  kGap = 0x010,               // not meant for a partition, as the space behind a partition table
  kDynamicArea = 0x020,       // a partition or the database of the logical disk manager
  kReserved = 0x040,          // the GPT's tables, the EFI system and Microsoft reserved partitions
  kSmallUnallocated = 0x080,  // free space of at most a cylinder
  kInExtended = 0x800,        // joins the others
};
template <>
inline constexpr bool kIsFlag<RegionFlag> = true;
using RegionFlags = Flags<RegionFlag>;

// The regions that belong to the partitioning scheme rather than to the user.
inline constexpr RegionFlags kSystemRegions =
    RegionFlag::kGap | RegionFlag::kDynamicArea | RegionFlag::kReserved;

// A byte range of one drive. CDrive::AddRegion makes one that is linked to its drive.
class CRegion {
 public:
  uint64_t end() const { return range().end; }
  ByteRange range() const { return RangeAt(start, length); }

  CVolume* GetVolume() const { return volume; }
  CDrive* GetDrive() const { return drive; }

  // Compares the start, the length and the disk number; operator== the flags and the links too.
  bool IsSamePlace(const CRegion& other) const;
  bool operator==(const CRegion&) const = default;

  void Publish(basement::CMethodPublisher& method) const;

  uint64_t start = 0;
  uint64_t length = 0;
  RegionFlags flags{};
  uint32_t disk_number = 0;
  CVolume* volume = nullptr;
  CDrive* drive = nullptr;
};

}  // namespace storage
