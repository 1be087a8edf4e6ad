// Giving a disk a new, empty partition table.
#include <algorithm>

#include "base/pages.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/guid.h"
#include "sdk/storage/library/operations/boot_record.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/native/serial_numbers.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr DWORD kPauseMilliseconds = 250;
constexpr DWORD kGptEntryCount = 128;
// The last bytes of the id of a disk that we have initialised.
constexpr uint8_t kMakersMark[] = {'K', '&', 'V'};

NTSTATUS CreateDisk(CNativeDevice& disk, const CREATE_DISK& request) {
  return kStorageErrors.Check(disk.DeviceIoControl(IOCTL_DISK_CREATE_DISK, base::BytesOf(request)));
}

NTSTATUS CreateMbr(CNativeDevice& disk, uint32_t signature) {
  if (NativeLayoutForm() == LayoutForm::kExtended) {
    CREATE_DISK request{};
    request.PartitionStyle = PARTITION_STYLE_MBR;
    request.Mbr.Signature = signature;
    return CreateDisk(disk, request);
  }
  const base::Pages head{kBootAreaSize};
  if (!head) return kStorageErrors.SystemCall(STATUS_NO_MEMORY);
  PutBootRecord(head.bytes(), signature);
  RETURN_IF_FAILED(Overwrite(disk, {0, head.size()}, head.bytes()));
  DriveLayout layout{.mbr_signature = signature};
  layout.entries.resize(kEntriesPerBootRecord, {.rewrite = true});
  return WriteLayout(disk, layout);
}

NTSTATUS InitializeMbr(CStorageLib& storage, const CDrive& drive) {
  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, drive.name));
  disk.DeviceIoControl(IOCTL_DISK_DELETE_DRIVE_LAYOUT);
  RETURN_IF_FAILED(CreateMbr(disk, MakeVolumeSerialNumber()));
  UpdateProperties(disk, kPauseMilliseconds, kPauseMilliseconds);
  FindNewDevices(disk, kPauseMilliseconds);
  disk.Close();

  WriteBootRecordIfMissing(storage, drive.name);
  Sleep(kPauseMilliseconds);
  // Asking for the table makes the driver read it.
  DriveLayout unused;
  if (NT_SUCCESS(OpenForWriting(disk, drive.name))) ReadLayout(storage, disk, &unused);
  return STATUS_SUCCESS;
}

NTSTATUS CreateGpt(const CDrive& drive) {
  CREATE_DISK request{};
  request.PartitionStyle = PARTITION_STYLE_GPT;
  request.Gpt.MaxPartitionCount = kGptEntryCount;
  // The system makes an id of its own for one of zeros.
  if (basement::CGuidGen::Create(&request.Gpt.DiskId) == S_OK) {
    std::ranges::copy_backward(kMakersMark, std::end(request.Gpt.DiskId.Data4));
  }
  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, drive.name));
  disk.DeviceIoControl(IOCTL_DISK_DELETE_DRIVE_LAYOUT);
  return CreateDisk(disk, request);
}

NTSTATUS InitializeGpt(CStorageLib& storage, const CDrive& drive) {
  if (!CNativeSystemObject{}.IsServer2003OrLater()) return STATUS_INVALID_PARAMETER;
  RETURN_IF_FAILED(CreateGpt(drive));

  CNativeDevice disk;
  RETURN_IF_FAILED(OpenForWriting(disk, drive.name));
  DriveLayout layout;
  RETURN_IF_FAILED(kStorageErrors.Check(ReadLayout(storage, disk, &layout)));
  RETURN_IF_FAILED(PutReservedPartition(layout, drive));
  RETURN_IF_FAILED(WriteLayout(disk, layout));
  UpdateProperties(disk, kPauseMilliseconds, kPauseMilliseconds);
  return kStorageErrors.Check(FindNewDevices(disk, 2 * kPauseMilliseconds));
}

// After a failure, too, the disk may not be what it was. Readers are not held meanwhile, but other
// writers are, as for every operation.
NTSTATUS InitializeWith(NTSTATUS (*initialize)(CStorageLib&, const CDrive&), CStorageLib& storage,
                        CDrive* drive) {
  const WritersLock writing;
  basement::BeginOperation();
  if (drive == nullptr) return kStorageErrors.InvalidParameter();
  return Guarded([&] {
    PrepareForWriting(*drive);
    const NTSTATUS status = initialize(storage, *drive);
    RescanAndRefresh(storage);
    return status;
  });
}

}  // namespace

NTSTATUS CStorageLib::InitializeBasicDisk(CDrive* drive) {
  return InitializeWith(InitializeMbr, *this, drive);
}

NTSTATUS CStorageLib::InitializeGptDisk(CDrive* drive) {
  return InitializeWith(InitializeGpt, *this, drive);
}

}  // namespace storage
