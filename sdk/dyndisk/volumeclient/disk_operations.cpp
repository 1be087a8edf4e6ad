// The operations on disks and their partitions.
#include <bit>
#include <tuple>

#include "base/arithmetic.h"
#include "sdk/dyndisk/volumeclient/volume_client.h"

namespace volumeclient {
namespace {

bool IsClusterSize(uint32_t size) {
  constexpr uint32_t kSmallest = 512;
  constexpr uint32_t kLargest = 64 * base::kKiB;
  return size == 0 || (std::has_single_bit(size) && size >= kSmallest && size <= kLargest);
}

bool TakesPartitions(const CDisk& disk, bool in_extended) {
  if (disk.GetKind() != DiskType::kBasic && disk.GetKind() != DiskType::kRemovable) return false;
  const PartitionStyle style = disk.GetPartitionStyle();
  return style == PartitionStyle::kMbr || (style == PartitionStyle::kGpt && !in_extended);
}

}  // namespace

bool CVolumeClient::SupportsGpt() const {
  constexpr std::tuple<DWORD, DWORD, WORD> kServer2003Sp1{5, 2, 1};
  return version_ == Version::kThird &&
         (system_info_.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64 ||
          std::tie(os_version_.dwMajorVersion, os_version_.dwMinorVersion,
                   os_version_.wServicePackMajor) >= kServer2003Sp1);
}

HRESULT CVolumeClient::WriteMbrSignature(const CLDMObject& disk) {
  if (version_ == Version::kFirst) return Start(slot::kWriteSignature, PairOf(disk));
  return Start(slot::kWriteSignatureOfStyle, disk.GetId(), PartitionStyle::kMbr,
               disk.GetLastKnownState());
}

HRESULT CVolumeClient::WriteGptSignature(const CLDMObject& disk) {
  if (!SupportsGpt()) return kNotSupported;
  return Start(slot::kWriteSignatureOfStyle, disk.GetId(), PartitionStyle::kGpt,
               disk.GetLastKnownState());
}

HRESULT CVolumeClient::InitializeDisk(const CDisk& disk) {
  if (disk.GetKind() != DiskType::kBasic || disk.GetPartitionStyle() == PartitionStyle::kNone) {
    return kInvalidParameter;
  }
  if (version_ == Version::kFirst) return Start(slot::kInitializeDisk, PairOf(disk));
  return Start(slot::kInitializeDiskOfStyle, disk.GetId(), disk.GetPartitionStyle(),
               disk.GetLastKnownState());
}

HRESULT CVolumeClient::UninitializeDisk(const CDisk& disk) {
  return disk.IsDynamic() && disk.volume_ids.empty() ? RemoveDisk(disk) : kInvalidParameter;
}

HRESULT CVolumeClient::RemoveDisk(const CDisk& disk) {
  return Start(slot::kUninitializeDisk, PairOf(disk));
}

HRESULT CVolumeClient::ReconnectDisk(const CDisk& disk) {
  return Start(slot::kReconnectDisk, disk.GetId());
}

HRESULT CVolumeClient::ImportDiskGroup(const DiskList& disks) {
  if (disks.empty()) return STG_E_INVALIDPARAMETER;
  HRESULT first_failure = S_OK;
  for (const CDisk& disk : disks) {
    const std::wstring& name = disk.record().group_name;
    const HRESULT result =
        Start(slot::kImportDiskGroup, name.size() * sizeof(wchar_t), name.c_str());
    if (first_failure == S_OK) first_failure = result;
  }
  return first_failure;
}

HRESULT CVolumeClient::AbortTask(const CLDMObject& object) {
  TaskRecord task{};
  const HRESULT result = CallUnlocked(slot::kQueryTask, object.GetId(), &task);
  return result == S_OK ? CallUnlocked(slot::kAbortTask, object.GetId()) : result;
}

bool CVolumeClient::HasFreeEntry(const CDisk& disk) const {
  return CountPartitions(disk) < disk.record().max_partitions;
}

HRESULT CVolumeClient::CreatePartition(const CRegion& free_space, uint64_t size,
                                       const VolumeSetup& setup) {
  const bool in_extended = free_space.GetType() == RegionType::kFreeInExtended;
  if (!free_space.IsFree() || size > free_space.record().length) return kInvalidParameter;
  return OrOutOfMemory([&] {
    const std::optional<CDisk> disk = GetDiskCopy(free_space.record().disk_id);
    if (!disk || !TakesPartitions(*disk, in_extended)) return kInvalidParameter;
    const bool needs_entry = !in_extended && disk->GetPartitionStyle() == PartitionStyle::kMbr;
    if (needs_entry && !HasFreeEntry(*disk)) return kPartitionTableFull;
    const RegionType type = in_extended ? RegionType::kLogical : RegionType::kPrimary;
    return StartWithSetup(slot::kCreatePartition, setup, free_space.DescribeAs(type, size));
  });
}

HRESULT CVolumeClient::CreateExtendedPartition(const CRegion& free_space, uint64_t size) {
  if (free_space.GetType() != RegionType::kFree || size > free_space.record().length) {
    return kInvalidParameter;
  }
  return OrOutOfMemory([&] {
    const std::optional<CDisk> disk = GetDiskCopy(free_space.record().disk_id);
    if (!disk || disk->GetKind() != DiskType::kBasic ||
        disk->GetPartitionStyle() != PartitionStyle::kMbr) {
      return kInvalidParameter;
    }
    if (!HasFreeEntry(*disk)) return kPartitionTableFull;
    return Start(slot::kCreateExtendedPartition,
                 free_space.DescribeAs(RegionType::kExtended, size));
  });
}

HRESULT CVolumeClient::CreatePartitionAssignAndFormat(const CRegion& region, uint64_t size,
                                                      const VolumeSetup& setup) {
  if (!IsClusterSize(setup.cluster_size)) return kInvalidParameter;
  return StartWithSetup(slot::kCreatePartitionAssignAndFormat, setup,
                        region.DescribeAs(region.GetType(), size));
}

HRESULT CVolumeClient::DeletePartition(const CRegion& partition, uint32_t force) {
  if (partition.GetType() != RegionType::kPrimary && partition.GetType() != RegionType::kLogical) {
    return kInvalidParameter;
  }
  return Start(slot::kDeletePartition, partition.Describe(), force);
}

HRESULT CVolumeClient::DeleteExtendedPartition(const CRegion& extended, bool with_logical_drives,
                                               uint32_t force) {
  if (extended.GetType() != RegionType::kExtended) return kInvalidParameter;
  return OrOutOfMemory([&] {
    for (const CRegion& logical : GetLogicalDrives(extended)) {
      if (!with_logical_drives) return kInvalidParameter;
      if (const HRESULT result = DeletePartition(logical, force); result != S_OK) return result;
    }
    return Start(slot::kDeletePartition, extended.Describe(), force);
  });
}

HRESULT CVolumeClient::MarkActive(const CRegion& partition) {
  if (partition.GetType() != RegionType::kPrimary || partition.HasVolume()) {
    return kInvalidParameter;
  }
  return Start(slot::kMarkActive, PairOf(partition));
}

}  // namespace volumeclient
