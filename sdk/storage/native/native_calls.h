// The native calls on files and devices, made synchronous. Nothing here records an error.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/handle.h"
#include "sdk/storage/native/file_system_kind.h"

namespace windows_system {

inline constexpr ACCESS_MASK kAttributesAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
inline constexpr ACCESS_MASK kQueryAccess = kAttributesAccess | FILE_READ_EA;
inline constexpr ACCESS_MASK kReadAccess = SYNCHRONIZE | GENERIC_READ;
inline constexpr ACCESS_MASK kReadWriteAccess = kReadAccess | GENERIC_WRITE;

inline constexpr ULONG kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
inline constexpr ULONG kShareAll = kShareReadWrite | FILE_SHARE_DELETE;

inline constexpr ULONG kFileOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;
inline constexpr ULONG kUnbufferedOptions = kFileOptions | FILE_NO_INTERMEDIATE_BUFFERING;
inline constexpr ULONG kFolderOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE;
inline constexpr ULONG kBackupFolderOptions = kFolderOptions | FILE_OPEN_FOR_BACKUP_INTENT;

// Whether an open failed although the file is there.
constexpr bool IsProtectedOrBusy(NTSTATUS status) {
  return status == STATUS_ACCESS_DENIED || status == STATUS_SHARING_VIOLATION;
}

// A record as the buffer for a reply.
template <base::Plain T>
base::MutableByteSpan BufferOf(T& record) {
  return {reinterpret_cast<uint8_t*>(&record), sizeof record};
}

// The final status of a call on the file: waits when the call answered STATUS_PENDING.
NTSTATUS AwaitCompletion(HANDLE file, NTSTATUS status, const IO_STATUS_BLOCK& io);

// Closes what `file` held, and leaves it empty on failure.
NTSTATUS OpenNtPath(std::wstring_view nt_path, ACCESS_MASK access, ULONG share, ULONG options,
                    base::UniqueHandle* file);

NTSTATUS QueryNtPathAttributes(std::wstring_view nt_path, FILE_BASIC_INFORMATION* information);
NTSTATUS DeleteNtPath(std::wstring_view nt_path);

// `returned` receives the length of the reply, which never exceeds the output.
NTSTATUS SendDeviceControl(HANDLE device, ULONG code, base::ByteSpan input = {},
                           base::MutableByteSpan output = {}, size_t* returned = nullptr);
NTSTATUS SendFsControl(HANDLE file, ULONG code, base::ByteSpan input = {},
                       base::MutableByteSpan output = {}, size_t* returned = nullptr);
NTSTATUS QueryVolume(HANDLE file, FS_INFORMATION_CLASS info_class, base::MutableByteSpan output,
                     size_t* returned = nullptr);
NTSTATUS QueryFile(HANDLE file, FILE_INFORMATION_CLASS info_class, base::MutableByteSpan output);
NTSTATUS SetFile(HANDLE file, FILE_INFORMATION_CLASS info_class, base::ByteSpan input);

// The kind by the name in FileFsAttributeInformation; kUnknown on failure.
NTSTATUS QueryFileSystemKind(HANDLE file, storage::FileSystemKind* kind);

struct VolumeIdentity {
  uint32_t serial_number = 0;
  int64_t creation_time = 0;
  std::wstring label;
};

// FileFsVolumeInformation; all empty on failure.
NTSTATUS QueryVolumeIdentity(HANDLE file, VolumeIdentity* identity);

// STATUS_OBJECT_NAME_NOT_FOUND when nothing has that name, another failure when it is no link.
NTSTATUS OpenSymbolicLink(std::wstring_view name, base::UniqueHandle* link);
NTSTATUS ReadSymbolicLink(HANDLE link, std::wstring* target);
// Both in one. Empty when the name is no link, or the link cannot be read.
std::wstring LinkTargetOf(std::wstring_view name);

}  // namespace windows_system
