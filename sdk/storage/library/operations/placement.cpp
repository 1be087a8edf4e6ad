#include "sdk/storage/library/operations/placement.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/storage_lib.h"

namespace storage {
namespace {

// How far a partition may reach by what the model knows.
uint64_t LimitBehind(const CDrive& drive, uint64_t start) {
  uint64_t limit = drive.capacity;
  if (drive.kind != DriveKind::kBasicMbr) return limit;
  for (const auto& region : drive.regions) {
    if (region->flags.Has(RegionFlag::kExtended) && region->range().Contains(start)) {
      return region->end();
    }
    if (region->start > start && !region->flags.Has(RegionFlag::kUnallocated)) {
      limit = std::min(limit, region->start);
    }
  }
  return limit;
}

// Empty when nothing is left below the limit.
ByteRange Aligned(const ByteRange& range, uint64_t unit, uint64_t limit) {
  const uint64_t last_boundary = base::RoundDown(limit, unit);
  const uint64_t start = base::RoundUp(std::min(range.start, last_boundary), unit);
  return {start, base::RoundUp(std::min(RangeAt(start, range.length()).end, last_boundary), unit)};
}

}  // namespace

NTSTATUS PlaceWithin(const ByteRange& room, const CDrive& drive, AlignmentKind alignment,
                     ByteRange& range) {
  if (const uint32_t unit = GetDriveAlignment(&drive, alignment); unit != 0) {
    range = Aligned(range, unit, std::min(room.end, LimitBehind(drive, range.start)));
  }
  if (range.start % drive.bytes_per_sector != 0) return kStorageErrors.InvalidParameter();
  range.end = base::RoundDown(range.end, drive.bytes_per_sector);
  const bool fits = !range.empty() && room.start <= range.start && range.end <= room.end;
  return fits ? STATUS_SUCCESS : ImpossibleSize();
}

NTSTATUS ImpossibleSize(int line) {
  basement::TraceLine(L"wanted partition size impossible\r\n");
  return kStorageErrors.Fail(STATUS_INVALID_PARAMETER, StorageError::kImpossibleSize, line);
}

NTSTATUS CStorageLib::ComputePartitionPlacement(const CDrive* drive, uint64_t* start,
                                                uint64_t* size, AlignmentKind alignment) {
  const uint32_t unit = GetDriveAlignment(drive, alignment);
  if (unit == 0 || start == nullptr || size == nullptr) return kStorageErrors.InvalidParameter();
  const ByteRange range = Aligned(RangeAt(*start, *size), unit, LimitBehind(*drive, *start));
  if (range.empty() && *size != 0) return ImpossibleSize();
  *start = range.start;
  *size = range.length();
  return STATUS_SUCCESS;
}

bool CStorageLib::MatchesAlignedSize(const CVolume* volume, uint64_t size) {
  if (volume == nullptr) return false;
  const bool is_partition = volume->flags.Has(VolumeFlag::kPartition) && !volume->extents.empty();
  const CRegion* extent = is_partition ? volume->extents.front() : nullptr;
  const CDrive* drive = is_partition ? extent->drive : nullptr;

  uint64_t unit = GetDriveAlignment(drive, AlignmentKind::kPartition);
  if (unit != 0 && extent->start % unit != 0) unit = drive->bytes_per_track;
  if (unit == 0 || extent->length == 0) return size == volume->Size();

  const uint64_t boundary_before_end = base::RoundDown(extent->end() - 1, unit);
  const uint64_t end = RangeAt(extent->start, size).end;
  return boundary_before_end <= end && end - boundary_before_end <= unit;
}

}  // namespace storage
