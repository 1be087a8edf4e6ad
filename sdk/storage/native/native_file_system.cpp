#include "sdk/storage/native/native_file_system.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <limits>

#include "base/arithmetic.h"
#include "sdk/storage/native/boot_sectors.h"

namespace windows_system {
namespace {

using storage::FileSystemKind;

constexpr uint64_t kLargestNtfsFile = 0xFFF'FFFF'0000;
constexpr uint64_t kLargestFatFile = 0xFFFF'FFFF;

// Too small for the parameter block of FAT32.
constexpr uint32_t kSmallestFatSector = 48;

constexpr size_t kBitmapHeadSize = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
constexpr size_t kBitmapSpare = sizeof(VOLUME_BITMAP_BUFFER) + 1;

}  // namespace

uint64_t CBaseFileSystem::GetMaxFileSize() const {
  if (file_system_ == FileSystemKind::kNtfs || file_system_ == FileSystemKind::kUdf) {
    return kLargestNtfsFile;
  }
  return IsFat(file_system_) || IsOpen() ? kLargestFatFile : 0;
}

NTSTATUS CNativeFileSystem::Close() {
  fat_data_offset_ = 0;
  bitmap_ = {};
  return CBaseDevice::Close();
}

NTSTATUS CNativeFileSystem::QueryGeometry() {
  QueryDeviceGeometry();
  const uint64_t data_offset = uint64_t{GetFatDataStartSector()} * geometry().bytes_per_sector;
  fat_data_offset_ =
      data_offset <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(data_offset) : 0;
  QueryFileSystemKind(handle(), &file_system_);
  VolumeIdentity identity;
  QueryVolumeIdentity(handle(), &identity);
  serial_number_ = identity.serial_number;
  return STATUS_SUCCESS;
}

uint64_t CNativeFileSystem::GetSize() const {
  FILE_STANDARD_INFORMATION file{};
  const bool is_file = NT_SUCCESS(QueryInformationFile(BufferOf(file), FileStandardInformation));
  return is_file ? file.EndOfFile.QuadPart : GetMaxSize();
}

NTSTATUS CNativeFileSystem::QueryInformationFile(base::MutableByteSpan information,
                                                 FILE_INFORMATION_CLASS info_class) const {
  return QueryFile(handle(), info_class, information);
}

NTSTATUS CNativeFileSystem::SetInformationFile(base::ByteSpan information,
                                               FILE_INFORMATION_CLASS info_class) {
  return SetFile(handle(), info_class, information);
}

NTSTATUS CNativeFileSystem::QueryVolumeInformation(base::MutableByteSpan information,
                                                   FS_INFORMATION_CLASS info_class) const {
  return QueryVolume(handle(), info_class, information);
}

NTSTATUS CNativeFileSystem::SetVolumeInformation(base::ByteSpan information,
                                                 FS_INFORMATION_CLASS info_class) {
  IO_STATUS_BLOCK io{};
  // The platform's header declares the class with the wrong type.
  const NTSTATUS status = NtSetVolumeInformationFile(
      handle(), &io, const_cast<uint8_t*>(information.data()), information.size(),
      static_cast<FILE_INFORMATION_CLASS>(info_class));
  return AwaitCompletion(handle(), status, io);
}

NTSTATUS CNativeFileSystem::FsControl(ULONG code, base::ByteSpan input,
                                      base::MutableByteSpan output, size_t* returned) {
  return SendFsControl(handle(), code, input, output, returned);
}

NTSTATUS CNativeFileSystem::AllowExtendedDasdIo() {
  return FsControl(FSCTL_ALLOW_EXTENDED_DASD_IO);
}

uint32_t CNativeFileSystem::GetFatDataStartSector() const {
  if (geometry().bytes_per_sector < kSmallestFatSector) return 0;
  // The signature lies behind the end of a very small sector.
  const base::Pages sector{std::max<size_t>(geometry().bytes_per_sector, kBootSectorSize)};
  if (!sector) {
    errors().OutOfMemory();
    return 0;
  }
  size_t transferred = 0;
  ReadAt(0, sector.bytes(), &transferred);
  return transferred == sector.size() ? FatDataStartSector(sector.bytes()) : 0;
}

NTSTATUS CNativeFileSystem::GetVolumeBitmap(uint64_t cluster_count,
                                            base::MutableByteSpan destination,
                                            uint64_t first_cluster) {
  const uint64_t total = geometry().total_clusters;
  if (!IsOpen() || cluster_count == 0 || first_cluster >= total || first_cluster % CHAR_BIT != 0) {
    return errors().InvalidParameter();
  }
  const uint64_t size =
      base::DivideRoundingUp(std::min(cluster_count, total - first_cluster), CHAR_BIT);
  if (size > destination.size()) return errors().InvalidParameter();

  if (!bitmap_) RETURN_IF_FAILED(errors().Check(LoadBitmap()));
  base::ByteReader reader{bits()};
  std::ranges::copy(reader.BytesAt(first_cluster / CHAR_BIT, size), destination.begin());
  return reader.ok() ? STATUS_SUCCESS : errors().InvalidParameter();
}

NTSTATUS CNativeFileSystem::LoadBitmap() {
  const uint64_t size = geometry().total_clusters / CHAR_BIT + kBitmapSpare;
  if (size > std::numeric_limits<size_t>::max()) return STATUS_NO_MEMORY;
  base::Pages bitmap{static_cast<size_t>(size)};
  if (!bitmap) return STATUS_NO_MEMORY;
  const STARTING_LCN_INPUT_BUFFER start{};
  RETURN_IF_FAILED(FsControl(FSCTL_GET_VOLUME_BITMAP, base::BytesOf(start), bitmap.bytes()));
  bitmap_ = std::move(bitmap);
  return STATUS_SUCCESS;
}

base::ByteSpan CNativeFileSystem::bits() const { return bitmap_.bytes().subspan(kBitmapHeadSize); }

void CNativeFileSystem::NextUsedRun(uint64_t* first_cluster, uint64_t* run_length) const {
  if (first_cluster == nullptr || run_length == nullptr) return;
  *run_length = 0;
  if (!bitmap_) {
    *first_cluster = 0;
    return;
  }
  const base::ByteSpan map = bits();
  const uint64_t end = std::min(geometry().total_clusters, uint64_t{map.size()} * CHAR_BIT);
  const auto skip = [&](uint64_t cluster, bool used) {
    while (cluster < end && (map[cluster / CHAR_BIT] >> cluster % CHAR_BIT & 1) == used) ++cluster;
    return cluster;
  };
  *first_cluster = skip(*first_cluster, false);
  *run_length = skip(*first_cluster, true) - *first_cluster;
}

}  // namespace windows_system
