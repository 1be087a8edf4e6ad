#include "engine/io/open.h"

#include <string>

#include "engine/io/file_info.h"
#include "engine/paths.h"

namespace engine {
namespace {

constexpr ULONG kDeviceOptions = kFileOptions | FILE_NO_INTERMEDIATE_BUFFERING;

ACCESS_MASK MaskFor(FileAccess access) {
  if (access == FileAccess::kDelete) return kFullAccess;
  return FILE_GENERIC_READ |
         (access == FileAccess::kWrite ? FILE_GENERIC_WRITE : FILE_WRITE_ATTRIBUTES);
}

}  // namespace

NTSTATUS OpenFile(base::UniqueHandle* file, const Location& path, FileAccess access,
                  ULONG more_options) {
  const ULONG share = access == FileAccess::kDelete ? FILE_SHARE_READ : kShareAll;
  return SyncCreateFile(
      file, path, {MaskFor(access), share, kFileOptions | FILE_SEQUENTIAL_ONLY | more_options});
}

NTSTATUS OpenDirectory(base::UniqueHandle* folder, const Location& path, FolderAccess access,
                       ULONG more_options) {
  const ACCESS_MASK mask = access == FolderAccess::kWrite ? kFullAccess : FILE_GENERIC_READ;
  return SyncCreateFile(folder, path, {mask, kShareAll, kFolderOptions | more_options});
}

NTSTATUS OpenFileOrDirectory(base::UniqueHandle* handle, std::wstring_view path,
                             ULONG more_options) {
  return IsFolderPath(path) ? OpenDirectory(handle, path, FolderAccess::kRead, more_options)
                            : OpenFile(handle, path, FileAccess::kRead, more_options);
}

NTSTATUS OpenVolume(base::UniqueHandle* volume, std::wstring_view path) {
  return SyncCreateFile(volume, path, {kReadWriteAccess, kShareReadWrite, kDeviceOptions});
}

NTSTATUS OpenDisk(base::UniqueHandle* disk, std::wstring_view path) {
  return SyncCreateFile(disk, path, {kReadWriteAccess, kShareAll, kDeviceOptions});
}

NTSTATUS OpenVolumeOf(base::UniqueHandle* volume, HANDLE file) {
  std::wstring device_path;
  RETURN_IF_FAILED(GetVolumeDevicePath(file, &device_path));
  return OpenVolume(volume, device_path);
}

}  // namespace engine
