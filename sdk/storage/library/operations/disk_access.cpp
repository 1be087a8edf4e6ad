#include "sdk/storage/library/operations/disk_access.h"

#include <algorithm>

#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {

using namespace windows_system;

NTSTATUS OpenForWriting(CBaseDevice& device, const basement::CUString& path) {
  return kStorageErrors.Check(
      device.Open(path, kReadWriteAccess, kShareAll, kUnbufferedOptions, SectorwiseMode::kNever));
}

void PrepareForWriting(CDrive& drive) {
  CDynamicDiskHandler* handler = DynamicDiskHandler();
  if (handler == nullptr) return;
  AbsorbCancellation(handler->ClearReadOnly(&drive));
  AbsorbCancellation(handler->SetOnline(&drive));
}

NTSTATUS OpenDismounted(CNativeFileSystem& device, const CVolume& volume) {
  RETURN_IF_FAILED(OpenForWriting(device, volume.name));
  device.AllowExtendedDasdIo();
  return device.Lock(CNativeSystemObject{}.IsXPOrLater());
}

NTSTATUS UnlockDismounted(CNativeFileSystem& device) {
  if (!device.IsLocked()) return STATUS_SUCCESS;
  const NTSTATUS status = CNativeSystemObject{}.IsXPOrLater()
                              ? STATUS_SUCCESS
                              : device.FsControl(FSCTL_DISMOUNT_VOLUME);
  device.Unlock();
  return status;
}

// A volume that cannot be had is no failure here: the writes will tell.
DismountedVolumes::DismountedVolumes(const CDrive& drive, const ByteRange& range) {
  for (const auto& volume : drive.volumes) {
    const bool in_range = std::ranges::any_of(volume->extents, [&](const CRegion* extent) {
      return extent->drive == &drive && extent->range().Overlaps(range);
    });
    if (in_range && !volume->name.IsEmpty()) OpenDismounted(volumes_.emplace_back(), *volume);
  }
}

DismountedVolumes::~DismountedVolumes() {
  for (CNativeFileSystem& volume : volumes_) UnlockDismounted(volume);
}

NTSTATUS Overwrite(CBaseDevice& device, const ByteRange& range, base::ByteSpan buffer,
                   const std::function<NTSTATUS(uint64_t)>& written) {
  for (uint64_t position = range.start; position < range.end;) {
    const auto length =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), range.end - position));
    RETURN_IF_FAILED(kStorageErrors.Check(device.Write(buffer.first(length), &position)));
    if (written && length == buffer.size()) RETURN_IF_FAILED(written(position - range.start));
  }
  return STATUS_SUCCESS;
}

LayoutForm NativeLayoutForm() { return LayoutFormOf(CNativeSystemObject{}); }

NTSTATUS RequirePartitioning() {
  if (CNativeSystemObject{}.Is2000OrLater()) return STATUS_SUCCESS;
  return kStorageErrors.Fail(STATUS_INVALID_PARAMETER, StorageError::kSystemTooOld);
}

NTSTATUS RequireBasicDisk(const CDrive& drive) {
  if (drive.kind == DriveKind::kBasicMbr || drive.kind == DriveKind::kBasicGpt) {
    return STATUS_SUCCESS;
  }
  return kStorageErrors.Fail(STATUS_INVALID_PARAMETER, StorageError::kWrongDriveKind);
}

NTSTATUS ReadLayout(CStorageLib& storage, const CBaseDevice& disk, DriveLayout* layout) {
  const ModelLock locked{storage};
  return ReadDriveLayout(disk.handle(), NativeLayoutForm(), storage.layout_buffer(), layout);
}

NTSTATUS FindEntry(CStorageLib& storage, CNativeDevice& disk, uint64_t start, DriveLayout* layout,
                   size_t* index) {
  RETURN_IF_FAILED(RequirePartitioning());
  RETURN_IF_FAILED(NativeLayoutForm() == LayoutForm::kExtended
                       ? storage.FindLayoutEntryEx(disk, start, layout, index)
                       : storage.FindLayoutEntry(disk, start, layout, index));
  return RequireWholeLayout(*layout);
}

NTSTATUS RequireWholeLayout(const DriveLayout& layout) {
  if (!HidesPartitions(layout)) return STATUS_SUCCESS;
  return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
}

// The system hands the layout back, and wants room for it.
NTSTATUS WriteLayout(CBaseDevice& disk, const DriveLayout& layout) {
  const LayoutForm form = NativeLayoutForm();
  const ULONG code =
      form == LayoutForm::kLegacy ? IOCTL_DISK_SET_DRIVE_LAYOUT : IOCTL_DISK_SET_DRIVE_LAYOUT_EX;
  base::Bytes bytes = SerializeDriveLayout(form, layout);
  return kStorageErrors.Check(disk.DeviceIoControl(code, bytes, bytes));
}

// Windows 2000 does not know the request, and does not need it.
void UpdateProperties(CBaseDevice& disk, DWORD before, DWORD after) {
  Sleep(before);
  disk.DeviceIoControl(IOCTL_DISK_UPDATE_PROPERTIES);
  Sleep(after);
}

NTSTATUS FindNewDevices(CBaseDevice& disk, DWORD after) {
  const NTSTATUS status = disk.DeviceIoControl(IOCTL_DISK_FIND_NEW_DEVICES);
  Sleep(after);
  return status;
}

void RemoveDriveLetter(CVolume* volume) {
  if (volume == nullptr || volume->drive_letter == 0) return;
  if (NT_SUCCESS(MountMgrDeleteDriveLetter(volume->drive_letter))) volume->drive_letter = 0;
}

void PutBackDriveLetter(CVolume* volume, wchar_t letter) {
  if (volume == nullptr || volume->drive_letter != 0 || letter == 0) return;
  if (NT_SUCCESS(AssignDriveLetter(volume->name, 0, letter))) volume->drive_letter = letter;
}

}  // namespace storage
