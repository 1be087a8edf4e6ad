// The last look at a disk before free space on it is overwritten.
#include <algorithm>

#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {

using namespace windows_system;

namespace {

bool IsLdmPartition(const PartitionEntry& entry) {
  if (entry.style == PartitionStyle::kGpt) return entry.gpt.type == kLdmDataPartition;
  return entry.mbr.type == PARTITION_LDM;
}

// The disk manager's partition holds volumes that only its database tells. Where the model
// knows the disk as dynamic, it has them from there; otherwise the disk was made dynamic since.
bool HasUnseenDynamicVolumes(const CDrive& drive, const DriveLayout& layout,
                             const ByteRange& range) {
  if (drive.kind == DriveKind::kDynamic) return false;
  return std::ranges::any_of(layout.entries, [&](const PartitionEntry& entry) {
    return IsLdmPartition(entry) && entry.range().Overlaps(range);
  });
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
  if (std::ranges::none_of(taken, [&](const ByteRange& part) { return part.Overlaps(range); }) &&
      !HasUnseenDynamicVolumes(drive, layout, range)) {
    return STATUS_SUCCESS;
  }
  return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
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
