// Anything that is opened by path and read or written: a disk, a volume or a file.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/handle.h"
#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/thread_identity.h"

namespace windows_system {

struct OpenParameters {
  static constexpr int64_t kNoAllocationSize = -1;

  ACCESS_MASK desired_access = 0;
  ULONG file_attributes = 0;
  ULONG share_access = 0;
  ULONG create_disposition = 0;
  ULONG create_options = 0;
  int64_t allocation_size = kNoAllocationSize;
};

// What is not known is 0.
struct DeviceGeometry {
  uint64_t total_clusters = 0;
  uint64_t total_sectors = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t bytes_per_sector = 0;
  uint32_t tracks_per_cylinder = 0;
  uint32_t sectors_per_track = 0;
  bool removable = false;
};

// Whether a failed read is repeated sector by sector. Any odd number is kAlways, and any other but
// 0 is kNever.
enum class SectorwiseMode : uint8_t { kAskHost = 0, kAlways = 1, kNever = 8 };

// For one thread at a time. An open that is refused logs on to the path's share and is tried once
// more; the thread then acts as that user until it closes the object, and then as it did before.
class CBaseDevice {
 public:
  enum class Kind : uint16_t { kDevice = 1, kFileSystem = 2 };

  CBaseDevice(const CBaseDevice&) = delete;
  CBaseDevice& operator=(const CBaseDevice&) = delete;
  virtual ~CBaseDevice() { CBaseDevice::Close(); }

  // Both take any path that ToNtPath does, and end with the result of QueryGeometry: the object is
  // open even when that fails.
  NTSTATUS Create(const basement::CUString& path, ACCESS_MASK access, ULONG attributes, ULONG share,
                  ULONG disposition, ULONG options, const int64_t* allocation_size = nullptr);
  NTSTATUS Open(const basement::CUString& path, ACCESS_MASK access, ULONG share, ULONG options,
                SectorwiseMode mode = SectorwiseMode::kAskHost);
  virtual NTSTATUS Close();

  // Deletes the file of the last open, and closes the object.
  NTSTATUS Delete();

  // These work at `*position`, or without one where the last transfer ended, and move both on by
  // the bytes transferred. A read may be short; one that gets nothing is STATUS_END_OF_FILE.
  NTSTATUS Read(base::MutableByteSpan buffer, uint64_t* position = nullptr);
  // An unreadable sector comes back as zeros and is announced with kUnreadableSector.
  NTSTATUS ReadSectorwise(base::MutableByteSpan buffer, uint64_t* position = nullptr);
  // Succeeds only when everything was written.
  NTSTATUS Write(base::ByteSpan data, uint64_t* position = nullptr);

  // With `dismount`, a volume that refuses the lock is dismounted all the same, and the call
  // succeeds: IsLocked tells.
  NTSTATUS Lock(bool dismount);
  NTSTATUS Unlock();

  NTSTATUS DeviceIoControl(ULONG code, base::ByteSpan input = {}, base::MutableByteSpan output = {},
                           size_t* returned = nullptr);

  virtual NTSTATUS QueryGeometry() = 0;
  NTSTATUS ConnectShare(const basement::CUString& path);
  NTSTATUS CopyOpenParameters(OpenParameters* destination) const;

  // In bytes; 0 when it is not known.
  uint64_t GetFreeBytes() const;
  virtual uint64_t GetSize() const { return GetMaxSize(); }
  uint64_t GetMaxSize() const { return geometry_.total_sectors * geometry_.bytes_per_sector; }

  bool IsOpen() const { return base::NullIfInvalid(handle()) != nullptr; }
  bool IsLocked() const { return locked_; }
  bool IsRemovable() const { return geometry_.removable; }

  Kind kind() const { return kind_; }
  HANDLE handle() const { return handle_.get(); }
  uint64_t position() const { return position_; }
  const DeviceGeometry& geometry() const { return geometry_; }
  // The NT path of the last open; empty when that failed.
  const basement::CUString& path() const { return path_; }

 protected:
  explicit CBaseDevice(Kind kind) : kind_(kind) {}

  storage::SourceFile source_file() const;
  basement::ErrorSource errors() const { return storage::ErrorsOf(source_file()); }

  // The sizes by the file system and by the disk, as far as they answer, and whether the medium is
  // removable. Only the last can fail.
  NTSTATUS QueryDeviceGeometry();

  // One read without questions, messages or a change of the position.
  NTSTATUS ReadAt(uint64_t offset, base::MutableByteSpan buffer, size_t* transferred) const;

 private:
  enum class Verb { kCreate, kOpen };

  NTSTATUS OpenPath(Verb verb, basement::CUString path, const OpenParameters& parameters,
                    SectorwiseMode mode);
  NTSTATUS OpenWithLogOn(Verb verb, const basement::CUString& share_path,
                         const OpenParameters& parameters);
  NTSTATUS OpenHandle(Verb verb, const OpenParameters& parameters);
  void EndImpersonation();
  void Flush();

  bool CoversSectors(uint64_t start, size_t length) const;
  bool MayReadSectorwise();
  void MoveTo(uint64_t end, uint64_t* position);
  void TraceTransfer(const wchar_t* call, NTSTATUS status, uint64_t start, size_t length) const;

  const Kind kind_;
  base::UniqueHandle handle_;
  base::UniqueHandle logon_token_;
  ThreadIdentity identity_;  // what the thread had before the log-on
  basement::CUString path_;
  OpenParameters parameters_;
  DeviceGeometry geometry_;
  uint64_t position_ = 0;
  bool locked_ = false;
  SectorwiseMode sectorwise_mode_ = SectorwiseMode::kAskHost;
};

}  // namespace windows_system
