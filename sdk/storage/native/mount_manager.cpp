#include "sdk/storage/native/mount_manager.h"

#include <algorithm>

#include "base/text.h"
#include "sdk/storage/native/mount_records.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/text_buffer.h"

namespace windows_system {
namespace {

using basement::CUString;
using storage::StorageError;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kMountManager);

constexpr size_t kDeletedPointsSize = 1592;
constexpr DWORD kArrivalPauseMilliseconds = 500;

NTSTATUS Recorded(NTSTATUS status, int32_t code, int line = __builtin_LINE()) {
  return NT_SUCCESS(status) ? status : kErrors.Fail(status, code, line);
}

NTSTATUS OpenManager(base::UniqueHandle* manager) {
  return Recorded(OpenMountManager(manager), StorageError::kMountManagerNotOpened);
}

NTSTATUS SendRequest(ULONG code, const std::optional<base::Bytes>& request,
                     base::MutableByteSpan reply = {}) {
  if (!request) return kErrors.InvalidParameter();
  base::UniqueHandle manager;
  RETURN_IF_FAILED(OpenManager(&manager));
  return kErrors.Check(SendDeviceControl(manager.get(), code, *request, reply));
}

NTSTATUS ReadPoints(std::wstring_view device_name, std::vector<MountPoint>* points) {
  base::UniqueHandle manager;
  RETURN_IF_FAILED(OpenManager(&manager));
  return Recorded(QueryMountPoints(manager.get(), device_name, points),
                  StorageError::kNoMountPoints);
}

std::wstring DriveLetterPoint(wchar_t letter) {
  return base::Format(L"\\DosDevices\\%c:", RtlUpcaseUnicodeChar(letter));
}

// The NT path of the thing itself and not of its root folder: "\??\C:" for "\\?\c:\".
std::wstring BareNtPath(std::wstring_view path) {
  if (path.ends_with(L'\\')) path.remove_suffix(1);
  std::wstring bare = WithNtPrefix(path);
  if (bare.size() >= 2 && bare.back() == L':') {
    wchar_t& letter = bare[bare.size() - 2];
    letter = RtlUpcaseUnicodeChar(letter);
  }
  return bare;
}

NTSTATUS OpenVolume(std::wstring_view path, base::UniqueHandle* volume) {
  return OpenNtPath(BareNtPath(path), kAttributesAccess, kShareReadWrite,
                    FILE_SYNCHRONOUS_IO_ALERT | FILE_NON_DIRECTORY_FILE, volume);
}

NTSTATUS ReadDeviceName(HANDLE volume, std::wstring* device_name) {
  return Recorded(QueryDeviceName(volume, device_name), StorageError::kNoDeviceName);
}

// Gives "\\?\Volume{...}\".
NTSTATUS FindVolumeName(const CUString& volume_path, std::wstring* name) {
  if (volume_path.IsEmpty()) return kErrors.InvalidParameter();
  base::UniqueHandle volume;
  RETURN_IF_FAILED(Recorded(OpenVolume(volume_path, &volume), StorageError::kVolumeNotOpened));
  std::wstring device_name;
  RETURN_IF_FAILED(ReadDeviceName(volume.get(), &device_name));
  volume.reset();

  std::vector<MountPoint> points;
  RETURN_IF_FAILED(ReadPoints(device_name, &points));
  *name = FirstVolumeName(points);
  if (name->empty()) return kErrors.Unsuccessful(StorageError::kInvalidParameter);
  *name += L'\\';
  return STATUS_SUCCESS;
}

bool NamesVolume(const MountPoint& point) {
  return base::StartsWithIgnoreCase(point.symbolic_name, L"\\??\\Volume{");
}

}  // namespace

NTSTATUS MountMgrCheckUnprocessedVolumes() {
  return SendRequest(IOCTL_MOUNTMGR_CHECK_UNPROCESSED_VOLUMES, base::Bytes{});
}

NTSTATUS MountMgrVolumeArrival(const CUString& device_name) {
  if (device_name.IsEmpty()) return kErrors.InvalidParameter();
  return SendRequest(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, TargetRequest(device_name));
}

NTSTATUS MountMgrDeleteDriveLetter(wchar_t letter) {
  base::Bytes deleted(kDeletedPointsSize);
  return SendRequest(IOCTL_MOUNTMGR_DELETE_POINTS, PointRequest(DriveLetterPoint(letter), {}),
                     deleted);
}

NTSTATUS MountMgrCreateDriveLetter(wchar_t letter, const CUString& volume_name) {
  if (volume_name.IsEmpty()) return kErrors.InvalidParameter();
  return SendRequest(IOCTL_MOUNTMGR_CREATE_POINT,
                     LinkRequest(DriveLetterPoint(letter), BareNtPath(volume_name)));
}

NTSTATUS MountMgrNextDriveLetter(const CUString& device_name, wchar_t* letter) {
  if (device_name.IsEmpty() || letter == nullptr) return kErrors.InvalidParameter();
  *letter = 0;
  base::UniqueHandle manager;
  RETURN_IF_FAILED(OpenManager(&manager));
  NTSTATUS status = RequestDriveLetter(manager.get(), device_name, letter);
  if (CUString root; status == STATUS_FILE_IS_A_DIRECTORY && SplitVolumeRoot(device_name, &root)) {
    status = RequestDriveLetter(manager.get(), root, letter);
  }
  return kErrors.Check(status);
}

NTSTATUS AssignDriveLetter(const CUString& volume_path, wchar_t old_letter, wchar_t new_letter) {
  if (new_letter == 0) return kErrors.InvalidParameter();
  std::wstring name;
  RETURN_IF_FAILED(FindVolumeName(volume_path, &name));
  if (wchar_t current = 0; NT_SUCCESS(MountMgrNextDriveLetter(BareNtPath(name), &current))) {
    old_letter = current;
  }
  if (old_letter != 0) RETURN_IF_FAILED(MountMgrDeleteDriveLetter(old_letter));
  return MountMgrCreateDriveLetter(new_letter, name);
}

NTSTATUS MountMgrQueryPoints(const CUString& volume_path) {
  std::wstring name;
  return FindVolumeName(volume_path, &name);
}

NTSTATUS MountMgrGetVolumeName(const CUString& volume_path, std::span<wchar_t> name) {
  std::wstring found;
  RETURN_IF_FAILED(FindVolumeName(volume_path, &found));
  if (!StoreText(found, name)) return kErrors.Unsuccessful(StorageError::kBufferTooSmall);
  return STATUS_SUCCESS;
}

NTSTATUS MountMgrVolumeMountPoint(const CUString& mount_point, const CUString& volume_name,
                                  bool created) {
  if (mount_point.IsEmpty() || volume_name.IsEmpty()) return kErrors.InvalidParameter();
  return SendRequest(created ? IOCTL_MOUNTMGR_VOLUME_MOUNT_POINT_CREATED
                             : IOCTL_MOUNTMGR_VOLUME_MOUNT_POINT_DELETED,
                     LinkRequest(BareNtPath(mount_point), BareNtPath(volume_name)));
}

NTSTATUS MountMgrListVolumes(std::vector<MountPoint>* points) {
  if (points == nullptr) return kErrors.InvalidParameter();
  points->clear();
  std::vector<MountPoint> all;
  RETURN_IF_FAILED(ReadPoints({}, &all));
  for (MountPoint& point : all) {
    const auto kept = std::ranges::find(*points, point.device_name, &MountPoint::device_name);
    if (kept != points->end()) {
      if (NamesVolume(*kept) || !NamesVolume(point)) continue;
      points->erase(kept);
    }
    points->push_back(std::move(point));
  }
  return STATUS_SUCCESS;
}

NTSTATUS QueryVolumeDeviceName(std::span<wchar_t> path) {
  if (TextIn(path).empty()) return kErrors.InvalidParameter();
  base::UniqueHandle volume;
  NTSTATUS status = OpenVolume(TextIn(path), &volume);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    Sleep(kArrivalPauseMilliseconds);  // A new volume takes a moment to get its names.
    status = OpenVolume(TextIn(path), &volume);
  }
  RETURN_IF_FAILED(Recorded(status, StorageError::kVolumeNotOpened));

  std::wstring name;
  RETURN_IF_FAILED(ReadDeviceName(volume.get(), &name));
  std::ranges::fill(path, L'\0');
  if (!StoreText(name, path)) return kErrors.Unsuccessful(StorageError::kBufferTooSmall);
  return STATUS_SUCCESS;
}

NTSTATUS GetVolumeDiskExtents(const CUString& volume_path, std::vector<DISK_EXTENT>* extents) {
  if (volume_path.IsEmpty() || extents == nullptr) return kErrors.InvalidParameter();
  extents->clear();
  base::UniqueHandle volume;
  RETURN_IF_FAILED(
      OpenNtPath(BareNtPath(volume_path), kReadAccess, kShareReadWrite, kFileOptions, &volume));
  return kErrors.Check(QueryDiskExtents(volume.get(), extents));
}

}  // namespace windows_system
