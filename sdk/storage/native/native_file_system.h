// A volume or a file, with the facts of its file system.
#pragma once

#include "base/pages.h"
#include "sdk/storage/native/base_device.h"
#include "sdk/storage/native/file_system_kind.h"

namespace windows_system {

class CBaseFileSystem : public CBaseDevice {
 public:
  static constexpr wchar_t kKindName[] = L"filesystem";

  storage::FileSystemKind GetFileSystemKind() const { return file_system_; }
  uint32_t GetVolumeSerialNumber() const { return serial_number_; }
  // Where the first cluster of a FAT volume lies, in bytes. 0 for other volumes, for files, and
  // for a volume that was not opened for reading.
  uint32_t GetFatDataOffset() const { return fat_data_offset_; }
  uint64_t GetMaxFileSize() const;

 protected:
  CBaseFileSystem() : CBaseDevice(Kind::kFileSystem) {}

  storage::FileSystemKind file_system_ = storage::FileSystemKind::kUnknown;
  uint32_t serial_number_ = 0;
  uint32_t fat_data_offset_ = 0;
};

class CNativeFileSystem : public CBaseFileSystem {
 public:
  NTSTATUS Close() override;
  // Never fails: what the file system does not answer stays unknown.
  NTSTATUS QueryGeometry() override;
  // The length of the file, or the size of the volume.
  uint64_t GetSize() const override;

  NTSTATUS QueryInformationFile(base::MutableByteSpan information,
                                FILE_INFORMATION_CLASS info_class) const;
  NTSTATUS SetInformationFile(base::ByteSpan information, FILE_INFORMATION_CLASS info_class);
  NTSTATUS QueryVolumeInformation(base::MutableByteSpan information,
                                  FS_INFORMATION_CLASS info_class) const;
  NTSTATUS SetVolumeInformation(base::ByteSpan information, FS_INFORMATION_CLASS info_class);
  NTSTATUS FsControl(ULONG code, base::ByteSpan input = {}, base::MutableByteSpan output = {},
                     size_t* returned = nullptr);

  // Opens the sectors between the end of the file system and the end of the volume to I/O.
  NTSTATUS AllowExtendedDasdIo();

  // 0 when the first sector is no FAT boot sector.
  uint32_t GetFatDataStartSector() const;

  // Copies one bit a cluster, set for those in use; the count is clipped to the volume, and
  // `first_cluster` is a multiple of 8. The bitmap is read once and kept until the close.
  NTSTATUS GetVolumeBitmap(uint64_t cluster_count, base::MutableByteSpan destination,
                           uint64_t first_cluster);

  // Moves `first_cluster` on to the next run of used clusters in the bitmap that GetVolumeBitmap
  // has read. The length is 0 when there is none.
  void NextUsedRun(uint64_t* first_cluster, uint64_t* run_length) const;

 private:
  NTSTATUS LoadBitmap();
  base::ByteSpan bits() const;

  base::Pages bitmap_;
};

}  // namespace windows_system
