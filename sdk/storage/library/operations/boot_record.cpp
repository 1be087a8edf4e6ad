#include "sdk/storage/library/operations/boot_record.h"

#include "base/pages.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/native/partition_table.h"
#include "sdk/storage/native/serial_numbers.h"

// From boot_code.s.
extern "C" const uint8_t kMasterBootCode[windows_system::kDiskSignatureOffset];

namespace storage {
namespace {

using namespace windows_system;

constexpr size_t kBootMarkOffset = 510;
constexpr uint16_t kBootMark = 0xAA55;

NTSTATUS AddMissingCode(CNativeDevice& disk) {
  const base::Pages head{kBootAreaSize};
  if (!head) return kStorageErrors.SystemCall(STATUS_NO_MEMORY);
  RETURN_IF_FAILED(kStorageErrors.Check(disk.Read(head.bytes())));
  base::ByteReader sector{head.bytes()};
  if (sector.At<uint32_t>(0) != 0) return STATUS_SUCCESS;

  // Drive letters and boot entries know the disk by its signature.
  const auto signature = sector.At<uint32_t>(kDiskSignatureOffset);
  PutBootRecord(head.bytes(), signature != 0 ? signature : MakeVolumeSerialNumber());
  RETURN_IF_FAILED(Overwrite(disk, {0, head.size()}, head.bytes()));
  UpdateProperties(disk, 100, 200);
  return FindNewDevices(disk, 200);
}

}  // namespace

void PutBootRecord(base::MutableByteSpan sector, uint32_t signature) {
  base::Store(sector, 0, kMasterBootCode);
  base::Store(sector, kDiskSignatureOffset, signature);
  base::Store(sector, kBootMarkOffset, kBootMark);
}

NTSTATUS WriteBootRecordIfMissing(CStorageLib& storage, const basement::CUString& path) {
  if (path.IsEmpty()) return kStorageErrors.InvalidParameter();
  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, path));
  DriveLayout layout;
  if (const NTSTATUS status = ReadLayout(storage, disk, &layout); !NT_SUCCESS(status)) {
    return kStorageErrors.Fail(status, StorageError::kInvalidParameter);
  }
  if (layout.style == PartitionStyle::kGpt) return STATUS_SUCCESS;

  const NTSTATUS status = AddMissingCode(disk);
  disk.Close();
  RescanAndRefresh(storage);
  return status;
}

}  // namespace storage
