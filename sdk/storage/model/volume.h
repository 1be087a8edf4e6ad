#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/storage/model/drive.h"
#include "sdk/storage/native/file_system_kind.h"
#include "sdk/storage/native/name_pair.h"

namespace storage {

enum class VolumeFlag : uint16_t {
  kSystem = 0x0001,  // has the letter of the system drive
  kActive = 0x0002,  // the MBR partition that boots
  kDynamic = 0x0004,
  kPartition = 0x0008,  // of a basic disk
  kStriped = 0x0010,
  kMirrored = 0x0020,
  kSpanned = 0x0040,
  kRaid5 = 0x0080,
  kHidden = 0x0100,  // logical-disk-manager metadata, EFI system or Microsoft reserved partition
  kBitLocker = 0x0200,
  kOnFloppy = 0x2000,
  kOnCdDvd = 0x4000,
  kOnDisk = 0x8000,
};
template <>
inline constexpr bool kIsFlag<VolumeFlag> = true;
using VolumeFlags = Flags<VolumeFlag>;

enum class VolumeState : uint16_t {
  kUnknown = 0,
  kReady = 1,  // the size of the file system is known
  kNoMedia = 4,
  kUnhealthy = 8,  // a dynamic volume
};

inline constexpr uint8_t kActiveBootIndicator = 0x80;

using NamePairList = std::vector<FileFunctions::CNamePair>;

// What CopyVolumeProperties copies, beside the name.
struct VolumeProperties {
  uint64_t capacity = 0;
  uint64_t total_clusters = 0;
  uint64_t free_clusters = 0;
  uint32_t bytes_per_cluster = 0;
  uint64_t used_bytes = 0;
  VolumeFlags flags;
  VolumeState state = VolumeState::kUnknown;
  uint8_t boot_indicator = 0;
  uint8_t partition_type = 0;  // of an MBR entry
  FileSystemKind file_system = FileSystemKind::kUnknown;
  uint32_t serial_number = 0;
  int64_t creation_time = 0;
  uint32_t partition_number = 0;
  wchar_t drive_letter = 0;      // 0 for none
  NamePairList names;            // the mounted-device id, and what a dynamic-disk handler adds
  basement::CUString guid_path;  // \\?\Volume{...}, without a backslash at the end
  basement::CUString label;
};

// Where an MBR partition lies, as the mount manager names it.
struct PartitionKey {
  uint64_t start = 0;
  uint32_t signature = 0;
};

// A mountable volume. One that gets extents must have been made with std::make_shared.
class CVolume : public CStorageObject,
                public VolumeProperties,
                public std::enable_shared_from_this<CVolume> {
 public:
  VolumeFlags GetFlags() const { return flags; }
  VolumeState GetState() const { return state; }
  const ExtentList& GetExtents() const { return extents; }
  size_t GetExtentCount() const { return extents.size(); }
  RegionFlags GetFirstExtentFlags() const;

  // The sum of the extents' lengths; the capacity when there is none.
  uint64_t Size() const;

  // As hexadecimal text. Empty when the volume has none.
  basement::CUString GetMountedDeviceId() const;

  // The first kind other than kUninitialized among the drives of the extents.
  DriveKind GetDriveKind() const;

  // Zeros unless the first extent lies on a basic MBR disk.
  PartitionKey GetPartitionKey() const;

  // Sets the cluster counts and the used bytes that follow from them, but not the capacity.
  void SetClusters(uint64_t total, uint64_t free, uint32_t cluster_size);

  // Appends an extent and links it, as LinkRegions does.
  void AddExtent(CRegion& region);

  // Points every extent at this volume, and enters the volume on the drives of its extents.
  void LinkRegions();
  // The reverse. The extents stay listed, and the volume lives on only if something else shares it.
  void UnlinkRegions();

  // Compares the name and the properties but for the state and the name pairs.
  bool IsSameVolume(const CVolume& other) const;
  bool operator==(const CVolume& other) const { return IsSameVolume(other); }

  void Publish(basement::CMethodPublisher& method, bool with_contents) const;

  NamePairList second_names;
  ExtentList extents;
};

// Leaves the target's extents and second names alone.
void CopyVolumeProperties(CVolume& target, const CVolume& source);

}  // namespace storage
