// The ways in which the engine opens what exists already.
#pragma once

#include "engine/io/sync_io.h"

namespace engine {

enum class FileAccess {
  kRead,    // May also set attributes and times. Shares everything.
  kWrite,   // Reads and writes. Shares everything.
  kDelete,  // Reads, writes and deletes. Others may only read.
};

enum class FolderAccess { kRead, kWrite };

inline constexpr ACCESS_MASK kReadWriteAccess = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
inline constexpr ACCESS_MASK kFullAccess = kReadWriteAccess | DELETE;
inline constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
inline constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;

// `more_options` is for FILE_DELETE_ON_CLOSE and FILE_OPEN_REPARSE_POINT.
NTSTATUS OpenFile(base::UniqueHandle* file, const Location& path, FileAccess access,
                  ULONG more_options = 0);
NTSTATUS OpenDirectory(base::UniqueHandle* folder, const Location& path,
                       FolderAccess access = FolderAccess::kRead, ULONG more_options = 0);
// A folder when the path ends with a backslash, else a file; for reading.
NTSTATUS OpenFileOrDirectory(base::UniqueHandle* handle, std::wstring_view path,
                             ULONG more_options = 0);

// For unbuffered reading and writing. The path has no trailing backslash.
NTSTATUS OpenVolume(base::UniqueHandle* volume, std::wstring_view path);
NTSTATUS OpenDisk(base::UniqueHandle* disk, std::wstring_view path);
// The volume that an open file or folder lies on.
NTSTATUS OpenVolumeOf(base::UniqueHandle* volume, HANDLE file);

}  // namespace engine
