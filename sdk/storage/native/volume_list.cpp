#include "sdk/storage/native/volume_list.h"

#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/symbolic_links.h"

namespace windows_system {
namespace {

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kMountManager);

UINT DriveTypeOf(const FILE_FS_DEVICE_INFORMATION& device) {
  if ((device.Characteristics & FILE_REMOTE_DEVICE) != 0) return DRIVE_REMOTE;
  const bool removable = (device.Characteristics & FILE_REMOVABLE_MEDIA) != 0;
  switch (device.DeviceType) {
    case FILE_DEVICE_CD_ROM:
    case FILE_DEVICE_CD_ROM_FILE_SYSTEM:
      return removable ? DRIVE_REMOVABLE : DRIVE_CDROM;
    case FILE_DEVICE_DISK:
    case FILE_DEVICE_DISK_FILE_SYSTEM:
      return removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
    case FILE_DEVICE_VIRTUAL_DISK:
      return removable ? DRIVE_REMOVABLE : DRIVE_RAMDISK;
    case FILE_DEVICE_NETWORK:
    case FILE_DEVICE_NETWORK_FILE_SYSTEM:
      return DRIVE_REMOTE;
    default:
      return DRIVE_UNKNOWN;
  }
}

struct VolumeCollector {
  // Passes over a volume that is not wanted.
  NTSTATUS Add(const std::wstring& link, wchar_t letter, const base::Bytes& unique_id) {
    seen_letters |= DriveLetterBit(letter);
    const UINT type = GetDriveTypeOfVolume(link);
    const bool removable = type == DRIVE_REMOVABLE;
    const bool wanted = removable ? with_removable : type == DRIVE_FIXED || type == DRIVE_RAMDISK;
    if (!wanted || (mounted_only && !IsVolumeMounted(link, !removable))) return STATUS_SUCCESS;

    const auto device = FollowSymbolicLinks(link);
    if (!device) return kErrors.SystemCall(STATUS_UNSUCCESSFUL);
    volumes.push_back({volumes.size(), letter, type, *device, unique_id});
    return STATUS_SUCCESS;
  }

  std::vector<ListedVolume>& volumes;
  bool with_removable;
  bool mounted_only;
  uint32_t seen_letters = 0;
};

}  // namespace

UINT GetDriveTypeOfVolume(const basement::CUString& volume) {
  base::UniqueHandle handle;
  FILE_FS_DEVICE_INFORMATION device{};
  const bool known =
      NT_SUCCESS(OpenNtPath(volume, kAttributesAccess, kShareAll, FILE_SYNCHRONOUS_IO_NONALERT,
                            &handle)) &&
      NT_SUCCESS(QueryVolume(handle.get(), FileFsDeviceInformation, BufferOf(device)));
  return known ? DriveTypeOf(device) : DRIVE_UNKNOWN;
}

bool IsVolumeMounted(const basement::CUString& volume, bool check_root) {
  constexpr ACCESS_MASK kRootAccess = kAttributesAccess | FILE_TRAVERSE | FILE_LIST_DIRECTORY;
  base::UniqueHandle handle;
  if (check_root && !NT_SUCCESS(OpenNtPath(AsFolder(volume), kRootAccess, kShareAll,
                                           kBackupFolderOptions, &handle))) {
    return false;
  }
  storage::FileSystemKind kind{};
  return NT_SUCCESS(kErrors.Check(
             OpenNtPath(volume, kReadAccess, kShareAll, FILE_SYNCHRONOUS_IO_NONALERT, &handle))) &&
         NT_SUCCESS(QueryFileSystemKind(handle.get(), &kind));
}

NTSTATUS MountMgrEnumerateVolumes(std::vector<ListedVolume>* volumes, const CSystemObject& system,
                                  bool with_removable, bool mounted_only) {
  if (volumes == nullptr) return kErrors.InvalidParameter();
  volumes->clear();
  VolumeCollector collector{*volumes, with_removable, mounted_only};

  std::vector<MountPoint> points;
  if (system.Is2000OrLater()) RETURN_IF_FAILED(kErrors.Check(MountMgrListVolumes(&points)));
  for (const MountPoint& point : points) {
    if (point.symbolic_name.empty()) continue;
    wchar_t letter = 0;
    MountMgrNextDriveLetter(point.symbolic_name, &letter);  // Not every volume can have one.
    RETURN_IF_FAILED(collector.Add(point.symbolic_name, letter, point.unique_id));
  }

  const uint32_t other_letters = LogicalDriveMask(system) & ~collector.seen_letters;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    if ((other_letters & DriveLetterBit(letter)) == 0) continue;
    RETURN_IF_FAILED(collector.Add(DriveLetterLink(letter), letter, {}));
  }
  return STATUS_SUCCESS;
}

}  // namespace windows_system
