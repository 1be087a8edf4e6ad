// The last look at a disk before free space on it is overwritten.
#include <algorithm>

#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {

using namespace windows_system;

NTSTATUS CheckRangeIsFree(const CDrive& drive, const ByteRange& range) {
  if (drive.bytes_per_sector == 0 || range.empty()) return kStorageErrors.InvalidParameter();
  CNativeDevice disk;
  RETURN_IF_FAILED(
      disk.Open(drive.name, kReadAccess, kShareReadWrite, kFileOptions, SectorwiseMode::kNever));
  QueryBuffer buffer;
  DriveLayout layout;
  RETURN_IF_FAILED(
      kStorageErrors.Check(ReadDriveLayout(disk.handle(), NativeLayoutForm(), buffer, &layout)));
  const std::vector<ByteRange> taken = TakenRanges(layout, drive.bytes_per_sector);
  if (std::ranges::none_of(taken, [&](const ByteRange& part) { return part.Overlaps(range); })) {
    return STATUS_SUCCESS;
  }
  return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
}

}  // namespace storage
