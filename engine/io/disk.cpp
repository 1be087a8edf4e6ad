#include "engine/io/disk.h"

#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>

#include "engine/io/sync_io.h"

namespace engine {
namespace {

constexpr UCHAR kReadCapacityCommand = 0x25;
constexpr UCHAR kReadCapacityCommandLength = 10;
constexpr ULONG kReadCapacityTimeoutSeconds = 1000;
constexpr UCHAR kScsiStatusGood = 0;

struct ReadCapacityRequest {
  SCSI_PASS_THROUGH request;
  UCHAR unused[36];
  uint32_t last_block;    // Big-endian.
  uint32_t block_length;  // Big-endian.
};
static_assert(offsetof(ReadCapacityRequest, last_block) == 80 && sizeof(ReadCapacityRequest) == 88);

template <typename Answer>
NTSTATUS Ask(HANDLE device, ULONG code, Answer* answer) {
  return SyncDeviceControl(device, nullptr, code, nullptr, 0, answer, sizeof *answer);
}

DiskSize ReadCapacity(HANDLE disk) {
  ReadCapacityRequest capacity{};
  SCSI_PASS_THROUGH& request = capacity.request;
  request.Length = sizeof request;
  request.CdbLength = kReadCapacityCommandLength;
  request.DataIn = SCSI_IOCTL_DATA_IN;
  request.DataBufferOffset = offsetof(ReadCapacityRequest, last_block);
  request.DataTransferLength = sizeof capacity - request.DataBufferOffset;
  request.TimeOutValue = kReadCapacityTimeoutSeconds;
  request.Cdb[0] = kReadCapacityCommand;

  const NTSTATUS status = SyncDeviceControl(disk, nullptr, IOCTL_SCSI_PASS_THROUGH, &capacity,
                                            sizeof capacity, &capacity, sizeof capacity);
  if (!NT_SUCCESS(status) || request.ScsiStatus != kScsiStatusGood) return {};
  const uint32_t block_length = __builtin_bswap32(capacity.block_length);
  const uint64_t blocks = uint64_t{__builtin_bswap32(capacity.last_block)} + 1;
  return {.bytes = blocks * block_length, .sector_size = block_length};
}

}  // namespace

NTSTATUS GetDiskSize(HANDLE disk, DiskSize* size) {
  if (!size) return STATUS_INVALID_PARAMETER;
  *size = ReadCapacity(disk);

  if (uint64_t length = 0; NT_SUCCESS(GetDeviceLength(disk, &length))) {
    size->bytes = std::max(size->bytes, length);
  }
  if (DISK_GEOMETRY geometry{}; NT_SUCCESS(Ask(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry))) {
    const uint64_t tracks =
        static_cast<uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder;
    size->bytes =
        std::max(size->bytes, tracks * geometry.SectorsPerTrack * geometry.BytesPerSector);
    size->sector_size = std::max<uint32_t>(size->sector_size, geometry.BytesPerSector);
  }
  if (size->sector_size != 0) size->sectors = size->bytes / size->sector_size;
  return size->bytes == 0 || size->bytes > INT64_MAX ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS GetPartitionLength(HANDLE partition, uint64_t* length) {
  if (!length) return STATUS_INVALID_PARAMETER;
  PARTITION_INFORMATION info{};
  RETURN_IF_FAILED(Ask(partition, IOCTL_DISK_GET_PARTITION_INFO, &info));
  *length = info.PartitionLength.QuadPart;
  return STATUS_SUCCESS;
}

NTSTATUS GetDeviceLength(HANDLE device, uint64_t* length) {
  GET_LENGTH_INFORMATION info{};
  RETURN_IF_FAILED(Ask(device, IOCTL_DISK_GET_LENGTH_INFO, &info));
  *length = info.Length.QuadPart;
  return STATUS_SUCCESS;
}

bool IsWriteProtected(HANDLE device) {
  return SyncDeviceControl(device, nullptr, IOCTL_DISK_IS_WRITABLE) == STATUS_MEDIA_WRITE_PROTECTED;
}

NTSTATUS DeletePartitionTable(HANDLE disk) {
  if (NT_SUCCESS(SyncDeviceControl(disk, nullptr, IOCTL_DISK_DELETE_DRIVE_LAYOUT))) {
    return STATUS_SUCCESS;
  }
  DRIVE_LAYOUT_INFORMATION empty{};
  empty.PartitionCount = 1;
  empty.PartitionEntry[0].RewritePartition = TRUE;
  return SyncDeviceControl(disk, nullptr, IOCTL_DISK_SET_DRIVE_LAYOUT, &empty, sizeof empty, &empty,
                           sizeof empty);
}

DiskReservation::DiskReservation(HANDLE disk) : disk_(disk) {
  if (NT_SUCCESS(SyncDeviceControl(disk, nullptr, IOCTL_STORAGE_RESERVE))) {
    release_code_ = IOCTL_STORAGE_RELEASE;
  } else if (NT_SUCCESS(SyncDeviceControl(disk, nullptr, IOCTL_DISK_RESERVE))) {
    release_code_ = IOCTL_DISK_RELEASE;
  }
}

DiskReservation::~DiskReservation() {
  if (release_code_ != 0) SyncDeviceControl(disk_, nullptr, release_code_);
}

}  // namespace engine
