// The last look at a disk before free space on it is overwritten.
#include <algorithm>

#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {

using namespace windows_system;

namespace {

bool IsLdmPartition(const PartitionEntry& entry) {
  if (entry.style == PartitionStyle::kGpt) return entry.gpt.type == kLdmDataPartition;
  return entry.mbr.type == PARTITION_LDM;
}

bool LiesInLdmPartition(const DriveLayout& layout, const ByteRange& range) {
  return std::ranges::any_of(layout.entries, [&](const PartitionEntry& entry) {
    return IsLdmPartition(entry) && entry.range().Overlaps(range);
  });
}

bool HoldsVolume(const CRegion& region) {
  return region.volume != nullptr || region.flags.Has(RegionFlag::kDynamicExtent);
}

// The disk manager's partition holds volumes that only its service tells, and another program may
// have made one since the model was read. The handler describes the disk as it is now, on a drive
// of its own that the model never sees: its volumes' extents, and what else its service says is in
// use. A disk that it does not describe is not confirmed free. The database is not looked at here:
// the model knows where it lies.
NTSTATUS CheckNoDynamicVolumeIn(const CDrive& drive, const ByteRange& range) {
  CStorageLib::CSMember& state = CStorageLib::CSMember::Instance();
  if (!state.dynamic_disk_handler) return kStorageErrors.NotOpen();

  DriveList now;
  CDrive& disk = *now.emplace_back(std::make_unique<CDrive>());
  static_cast<DriveProperties&>(disk) = static_cast<const DriveProperties&>(drive);
  disk.name = drive.name;
  disk.claimed_ranges.clear();
  VolumeList volumes;
  // The drive is the handler's alone, so the model's lock is not taken for it: a service that is
  // slow to answer holds none of the model's readers. The writers' lock is, so that a refresh
  // meanwhile leaves the model as it is rather than wait for the handler.
  const WritersLock writing;
  if (!state.dynamic_disk_handler->Refresh(now, volumes) || disk.regions.empty()) {
    return kStorageErrors.Unsuccessful(StorageError::kNotAvailable);
  }
  const bool is_taken =
      std::ranges::any_of(disk.claimed_ranges,
                          [&](const ByteRange& claimed) { return claimed.Overlaps(range); }) ||
      std::ranges::any_of(disk.regions, [&](const auto& region) {
        return HoldsVolume(*region) && region->range().Overlaps(range);
      });
  return is_taken ? kStorageErrors.Unsuccessful(StorageError::kInvalidLayout) : STATUS_SUCCESS;
}

NTSTATUS ReadCurrentLayout(const CDrive& drive, DriveLayout* layout) {
  CNativeDevice disk;
  RETURN_IF_FAILED(
      disk.Open(drive.name, kReadAccess, kShareReadWrite, kFileOptions, SectorwiseMode::kNever));
  QueryBuffer buffer;
  return kStorageErrors.Check(ReadDriveLayout(disk.handle(), NativeLayoutForm(), buffer, layout));
}

}  // namespace

NTSTATUS CheckRangeIsFree(const CDrive& drive, const ByteRange& range) {
  if (drive.bytes_per_sector == 0 || range.empty()) return kStorageErrors.InvalidParameter();
  DriveLayout layout;
  RETURN_IF_FAILED(ReadCurrentLayout(drive, &layout));
  const std::vector<ByteRange> taken = TakenRanges(layout, drive.bytes_per_sector);
  if (std::ranges::any_of(taken, [&](const ByteRange& part) { return part.Overlaps(range); })) {
    return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
  }
  if (!LiesInLdmPartition(layout, range)) return STATUS_SUCCESS;
  // A disk that has become dynamic since: the model has never seen its volumes.
  if (drive.kind != DriveKind::kDynamic) {
    return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
  }
  return CheckNoDynamicVolumeIn(drive, range);
}

NTSTATUS CheckDriveHasNoPartitions(const CDrive& drive) {
  DriveLayout layout;
  RETURN_IF_FAILED(ReadCurrentLayout(drive, &layout));
  if (std::ranges::all_of(layout.entries, &PartitionEntry::IsEmpty) && !HidesPartitions(layout)) {
    return STATUS_SUCCESS;
  }
  return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
}

}  // namespace storage
