// The native file calls, made to wait when they answer STATUS_PENDING. A status block may be null
// wherever the caller has no use for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/handle.h"

namespace engine {

struct OpenMode {
  ACCESS_MASK access;
  ULONG share;
  ULONG options;
  ULONG disposition = FILE_OPEN;
  ULONG attributes = 0;
};

// What to open: a whole NT path, or a name relative to an open folder (or to an open file, for a
// name such as ":stream:$DATA"). Names that are relative are looked up in that folder alone, so
// that no folder on the way is looked up again.
struct Location {
  Location(std::wstring_view path) : name(path) {}    // NOLINT: converts on purpose
  Location(const std::wstring& path) : name(path) {}  // NOLINT: converts on purpose
  Location(const wchar_t* path)
      : name(path ? std::wstring_view{path} : std::wstring_view{}) {}  // NOLINT
  Location(HANDLE root_handle, std::wstring_view relative) : root(root_handle), name(relative) {}

  HANDLE root = nullptr;
  std::wstring_view name;
};

inline constexpr ULONG kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
inline constexpr ULONG kShareAll = kShareReadWrite | FILE_SHARE_DELETE;

NTSTATUS SyncCreateFile(base::UniqueHandle* handle, const Location& path, const OpenMode& mode);
// Follows a link that is at the name by then. What the library has looked at already is deleted
// through the handle that it looked at, or through one that was checked to lead to the same file.
NTSTATUS DeleteFileByName(const Location& path);

// Without an offset, at the handle's position.
NTSTATUS SyncReadFile(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                      std::optional<uint64_t> offset, std::optional<ULONG> key = {});
// A write that succeeds with fewer bytes than were given is a failure: STATUS_DISK_FULL.
NTSTATUS SyncWriteFile(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer, ULONG length,
                       std::optional<uint64_t> offset, std::optional<ULONG> key = {});
NTSTATUS SyncFlush(HANDLE file);
// As SyncFlush, but a device that cannot flush has not failed.
NTSTATUS FlushIfSupported(HANDLE file);
// The same for an unbuffered volume or disk, where a dismount leaves nothing to flush.
NTSTATUS FlushVolume(HANDLE volume);

NTSTATUS SyncFsControl(HANDLE file, IO_STATUS_BLOCK* io, ULONG code, const void* input = nullptr,
                       ULONG input_length = 0, void* output = nullptr, ULONG output_length = 0);
NTSTATUS SyncDeviceControl(HANDLE file, IO_STATUS_BLOCK* io, ULONG code,
                           const void* input = nullptr, ULONG input_length = 0,
                           void* output = nullptr, ULONG output_length = 0);

NTSTATUS SyncQueryInformation(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                              FILE_INFORMATION_CLASS info_class);
NTSTATUS SyncSetInformation(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer, ULONG length,
                            FILE_INFORMATION_CLASS info_class);
NTSTATUS SyncQueryVolumeInformation(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                                    FS_INFORMATION_CLASS info_class);
NTSTATUS SyncSetVolumeInformation(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer,
                                  ULONG length, FS_INFORMATION_CLASS info_class);

// The next single entry, or with `restart` the first.
NTSTATUS SyncQueryDirectory(HANDLE folder, FILE_INFORMATION_CLASS info_class, void* buffer,
                            ULONG length, IO_STATUS_BLOCK* io, bool restart = false);

// Whether the status says that a driver does not know the request at all.
bool IsUnsupported(NTSTATUS status);
// Whether a query was answered, if only as far as the buffer reached.
bool IsWholeOrPartialAnswer(NTSTATUS status);

// An exclusive lock that is refused rather than waited for.
bool LockRange(HANDLE file, uint64_t offset, uint64_t length, ULONG key);
bool UnlockRange(HANDLE file, uint64_t offset, uint64_t length, ULONG key);

// Holds a range lock if it can be had. Must not outlive the handle.
class [[nodiscard]] ScopedRangeLock {
 public:
  ScopedRangeLock(HANDLE file, uint64_t offset, uint64_t length, ULONG key)
      : file_(file),
        offset_(offset),
        length_(length),
        key_(key),
        locked_(LockRange(file, offset, length, key)) {}
  ScopedRangeLock(const ScopedRangeLock&) = delete;
  ScopedRangeLock& operator=(const ScopedRangeLock&) = delete;
  ~ScopedRangeLock() {
    if (locked_) UnlockRange(file_, offset_, length_, key_);
  }

  bool locked() const { return locked_; }

 private:
  HANDLE file_;
  uint64_t offset_;
  uint64_t length_;
  ULONG key_;
  bool locked_;
};

}  // namespace engine
