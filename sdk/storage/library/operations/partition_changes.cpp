// Deleting, growing and activating partitions.
#include <algorithm>

#include "base/pages.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/operations/boot_record.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"

namespace storage {
namespace {

using namespace windows_system;

// The system shows a superfloppy as one partition from the first sector on. The disk may have got a
// table since the model last saw it; and a table, even an empty one, is no superfloppy.
bool IsStillSuperfloppy(CStorageLib& storage, const CNativeDevice& disk, const CDrive& drive) {
  if (!storage.IsSuperfloppy(&drive)) return false;
  DriveLayout layout;
  if (!NT_SUCCESS(ReadLayout(storage, disk, &layout))) return false;
  const auto is_used = [](const PartitionEntry& entry) { return !entry.IsEmpty(); };
  return std::ranges::any_of(layout.entries, is_used) &&
         std::ranges::all_of(layout.entries, [&](const PartitionEntry& entry) {
           return !is_used(entry) || entry.start == 0;
         });
}

// A superfloppy has no table: without its boot sector there is no partition.
NTSTATUS EraseFirstTrack(CNativeDevice& disk, const CRegion& region) {
  const CDrive& drive = *region.drive;
  const base::Pages zeros{drive.bytes_per_track};
  if (!zeros) return kStorageErrors.OutOfMemory();
  const wchar_t letter = region.volume != nullptr ? region.volume->drive_letter : L'\0';
  RemoveDriveLetter(region.volume);
  const ByteRange track{0, zeros.size()};
  NTSTATUS status = STATUS_SUCCESS;
  {
    const DismountedVolumes dismounted{drive, track};
    status = Overwrite(disk, track, zeros.bytes());
  }
  if (!NT_SUCCESS(status)) PutBackDriveLetter(region.volume, letter);
  return status;
}

// A gap or free space may start where the extended partition or one of its links does.
bool Describes(const PartitionEntry& entry, const CRegion& region) {
  return region.flags.Has(entry.IsExtended() ? RegionFlag::kExtended : RegionFlag::kPartition);
}

NTSTATUS RemoveEntry(CStorageLib& storage, CNativeDevice& disk, const CRegion& region) {
  DriveLayout layout;
  size_t index = 0;
  RETURN_IF_FAILED(FindEntry(storage, disk, region.start, &layout, &index));
  if (!Describes(layout.entries[index], region)) {
    return kStorageErrors.Unsuccessful(StorageError::kInvalidParameter);
  }
  RemovePartition(layout, *region.drive, index);
  RETURN_IF_FAILED(CheckDriveLayout(&layout, *region.drive));
  const wchar_t letter = region.volume != nullptr ? region.volume->drive_letter : L'\0';
  RemoveDriveLetter(region.volume);
  const NTSTATUS written = WriteLayout(disk, layout);
  // The partition is still there, and keeps its letter.
  if (!NT_SUCCESS(written)) PutBackDriveLetter(region.volume, letter);
  return written;
}

NTSTATUS DeleteFromDisk(CStorageLib& storage, const CRegion& region) {
  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, region.drive->name));
  RETURN_IF_FAILED(IsStillSuperfloppy(storage, disk, *region.drive)
                       ? EraseFirstTrack(disk, region)
                       : RemoveEntry(storage, disk, region));
  UpdateProperties(disk, 200, 200);
  return STATUS_SUCCESS;
}

CRegion* FreeRegionIn(const CDrive& drive, const ByteRange& range) {
  const auto found = std::ranges::find_if(drive.regions, [&](const auto& region) {
    return region->flags.Has(RegionFlag::kUnallocated) && region->range().Overlaps(range);
  });
  return found != drive.regions.end() ? found->get() : nullptr;
}

// The system grows a partition by writing the table back as it shows it, with the partition
// longer: that table must pass the check of every edit.
NTSTATUS CheckLayoutBeforeGrowing(CStorageLib& storage, const CRegion& extent, uint64_t bytes) {
  CNativeDevice disk;
  RETURN_IF_FAILED(disk.Open(extent.drive->name, kReadAccess, kShareReadWrite, kFileOptions,
                             SectorwiseMode::kNever));
  DriveLayout layout;
  size_t index = 0;
  RETURN_IF_FAILED(FindEntry(storage, disk, extent.start, &layout, &index));
  layout.entries[index].length += bytes;
  return CheckDriveLayout(&layout, *extent.drive);
}

NTSTATUS Grow(const CVolume& volume, uint64_t bytes) {
  CNativeDevice device;
  RETURN_IF_FAILED(OpenForWriting(device, volume.name));
  DISK_GROW_PARTITION request{};
  request.PartitionNumber = volume.partition_number;
  request.BytesToGrow.QuadPart = static_cast<LONGLONG>(bytes);
  RETURN_IF_FAILED(kStorageErrors.Check(
      device.DeviceIoControl(IOCTL_DISK_GROW_PARTITION, base::BytesOf(request))));
  UpdateProperties(device, 200, 200);
  return STATUS_SUCCESS;
}

// One write moves the mark, so a failure never leaves a disk without its active partition.
NTSTATUS SetBootIndicator(CStorageLib& storage, const CRegion& extent, bool active) {
  const ModelLock locked{storage};
  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, extent.drive->name));
  DriveLayout layout;
  size_t index = 0;
  RETURN_IF_FAILED(FindEntry(storage, disk, extent.start, &layout, &index));
  if (layout.style != PartitionStyle::kMbr) return kStorageErrors.InvalidParameter();

  for (PartitionEntry& entry : layout.entries) {
    const bool is_wanted = &entry == &layout.entries[index];
    if (!is_wanted && !(active && entry.mbr.active)) continue;
    entry.mbr.active = is_wanted && active;
    entry.rewrite = true;
  }
  RETURN_IF_FAILED(CheckDriveLayout(&layout, *extent.drive));
  RETURN_IF_FAILED(WriteLayout(disk, layout));
  UpdateProperties(disk, 100, 500);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CStorageLib::NotImplemented() {
  basement::BeginOperation();
  return kStorageErrors.SystemCall(STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CStorageLib::DeletePartition(CRegion* region, CRegion** freed) {
  return LockedOperation(*this, trace::kDeletePartition).On(region).Run([&] {
    if (region == nullptr || region->drive == nullptr) return kStorageErrors.InvalidParameter();
    const CDrive& drive = *region->drive;
    const ByteRange range = region->range();
    RETURN_IF_FAILED(RequireBasicDisk(drive));
    RETURN_IF_FAILED(DeleteFromDisk(*this, *region));

    RefreshStorageModel(*this);
    if (freed != nullptr) *freed = FreeRegionIn(drive, range);
    return basement::IsCancelled() ? kStorageErrors.Aborted() : STATUS_SUCCESS;
  });
}

NTSTATUS CStorageLib::GrowPartition(CVolume* volume, uint64_t bytes) {
  LockedOperation operation{*this, trace::kGrowPartition};
  return operation.On(volume).With(trace::kBytesToGrow, bytes).Run([&] {
    // The system would take so large a number for a negative one, and cut the partition.
    if (volume == nullptr || volume->flags.Has(VolumeFlag::kDynamic) || bytes > INT64_MAX) {
      return kStorageErrors.InvalidParameter();
    }
    RETURN_IF_FAILED(RequirePartitioning());
    if (volume->extents.empty() || volume->extents.front()->drive == nullptr) {
      return kStorageErrors.InvalidParameter();
    }
    RETURN_IF_FAILED(CheckLayoutBeforeGrowing(*this, *volume->extents.front(), bytes));
    RETURN_IF_FAILED(Grow(*volume, bytes));
    RefreshStorageModel(*this);
    return STATUS_SUCCESS;
  });
}

NTSTATUS CStorageLib::SetPartitionActive(CVolume* volume, bool active) {
  return Operation(trace::kSetPartitionActive).On(volume).Run([&] {
    if (volume == nullptr || !volume->flags.Has(VolumeFlag::kPartition) ||
        volume->extents.empty() || volume->extents.front()->drive == nullptr) {
      return kStorageErrors.InvalidParameter();
    }
    const CRegion& extent = *volume->extents.front();
    RETURN_IF_FAILED(SetBootIndicator(*this, extent, active));
    WriteBootRecordIfMissing(*this, extent.drive->name);
    RefreshStorageModel(*this);
    return STATUS_SUCCESS;
  });
}

}  // namespace storage
