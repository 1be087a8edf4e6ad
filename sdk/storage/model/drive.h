#pragma once

#include <cstdint>
#include <vector>

#include "sdk/storage/model/region.h"

namespace storage {

enum class DriveKind : uint8_t {
  kUninitialized = 0,  // a disk without a partition table
  kBasicMbr = 1,
  kBasicGpt = 2,
  kDynamic = 3,
  kCdDvd = 4,
  kFloppy = 5,
};

enum class DriveFlag : uint16_t {
  kOnline = 0x01,
  kOffline = 0x02,
  kNoMedia = 0x04,
  kFailed = 0x08,
  kForeign = 0x10,  // a dynamic disk of another computer's disk group
  kUsb = 0x20,
  kIeee1394 = 0x40,
  kMissing = 0x80,
};
template <>
inline constexpr bool kIsFlag<DriveFlag> = true;
using DriveFlags = Flags<DriveFlag>;

// Which unit a partition's start and end are rounded to.
enum class AlignmentKind : uint32_t { kNone = 0, kPartition = 1, kTrack = 2 };

// All that is known about a drive, but for its name and what lies on it.
struct DriveProperties {
  uint64_t capacity = 0;
  uint32_t bytes_per_track = 0;
  uint32_t bytes_per_cylinder = 0;
  uint32_t bytes_per_sector = 0;  // 0 until the geometry is read
  uint64_t sector_count = 0;
  uint32_t partition_alignment = 0;
  bool removable = false;
  bool virtual_disk = false;  // a Tambrisol Virtual Disk
  uint32_t virtual_disk_id = 0;
  DriveKind kind = DriveKind::kUninitialized;
  DriveFlags flags;
  uint32_t disk_number = 0;
  uint32_t path_id = 0;
  uint8_t bus_type = 0;  // a STORAGE_BUS_TYPE
  uint32_t lun = 0;
  uint32_t port = 0;
  uint32_t mbr_signature = 0;
  basement::CUString model;
  basement::CUString dynamic_disk_name;
  basement::CUString product_revision;
  basement::CUString serial_number;

  // The sectors of the partition tables, and the partitions that are not the logical disk
  // manager's. Whatever becomes of the regions, none of this is ever called unallocated.
  std::vector<ByteRange> claimed_ranges;
};

// A disk, a CD/DVD drive or a floppy drive.
class CDrive : public CStorageObject, public DriveProperties {
 public:
  ~CDrive() override { DeleteRegions(); }

  bool IsDisk() const { return kind != DriveKind::kCdDvd && kind != DriveKind::kFloppy; }

  // Forgets all properties. The name, the regions and the volumes stay.
  void Reset() { static_cast<DriveProperties&>(*this) = {}; }

  const VolumeList& GetVolumeList() const { return volumes; }
  const RegionList& GetRegionList() const { return regions; }
  uint64_t GetBytesPerCylinder() const { return bytes_per_cylinder; }
  void SetAlignment(uint32_t bytes) { partition_alignment = bytes; }

  // Appends a region that has this drive and its number.
  CRegion& AddRegion(uint64_t start, uint64_t length, RegionFlags region_flags);

  // Each deleted region leaves its volume's extents, and a volume without an extent on this drive
  // leaves the drive's volumes.
  void DeleteRegions();
  void DeleteRegion(const CRegion& region);

  // Puts the regions, the volumes' extents and the volumes in order of their starts.
  void Sort();

  // These three answer 0, false and null for anything but a basic MBR disk.
  uint32_t PrimaryPartitionCount() const;
  bool HasExtendedPartition() const;
  // The nearest region before the given one that is a gap outside the extended partition.
  CRegion* FindFreeRegionBefore(const CRegion* region) const;

  // Both compare by value, and answer false for null.
  bool HasRegion(const CRegion* region) const;
  bool SharesRegionWithVolume(const CVolume* volume) const;

  // Whether both have the same number, address and model: what a refresh knows a drive by.
  bool IsSameDrive(const CDrive& other) const;
  // Compares the name and the properties but for the alignment, the flags and the signature.
  bool operator==(const CDrive& other) const;

  void Publish(basement::CMethodPublisher& method, bool with_contents) const;

  VolumeList volumes;
  RegionList regions;
};

// In bytes. 0 for a null drive, for kNone and for an unknown kind.
uint32_t GetDriveAlignment(const CDrive* drive, AlignmentKind which);

// The first number from `wanted` upwards that no disk of the list has.
uint32_t UnusedDiskNumber(const DriveList& drives, uint32_t wanted);

}  // namespace storage
