#include "engine/io/volume.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/pages.h"
#include "engine/fat/boot_sector.h"
#include "engine/io/disk.h"
#include "engine/io/file_info.h"
#include "engine/io/growing_query.h"
#include "engine/io/open.h"
#include "engine/io/sectors.h"
#include "engine/paths.h"

namespace engine {
namespace {

constexpr size_t kFileSystemInfoStep = 128;

NTSTATUS QuerySizes(HANDLE volume, FILE_FS_SIZE_INFORMATION* sizes) {
  RETURN_IF_FAILED(
      SyncQueryVolumeInformation(volume, nullptr, sizes, sizeof *sizes, FileFsSizeInformation));
  const uint64_t cluster_size = uint64_t{sizes->SectorsPerAllocationUnit} * sizes->BytesPerSector;
  return cluster_size == 0 || cluster_size > UINT32_MAX ? STATUS_UNRECOGNIZED_VOLUME
                                                        : STATUS_SUCCESS;
}

uint32_t ClusterSizeOf(const FILE_FS_SIZE_INFORMATION& sizes) {
  return sizes.SectorsPerAllocationUnit * sizes.BytesPerSector;
}

NTSTATUS QueryDevice(HANDLE volume, FILE_FS_DEVICE_INFORMATION* device) {
  return SyncQueryVolumeInformation(volume, nullptr, device, sizeof *device,
                                    FileFsDeviceInformation);
}

NTSTATUS ReadFirstSectors(HANDLE volume, base::Pages* sectors) {
  *sectors = base::Pages(kLargestSector);
  if (!*sectors) return STATUS_INSUFFICIENT_RESOURCES;
  return SyncReadFile(volume, nullptr, sectors->data(), kLargestSector, 0);
}

NTSTATUS OpenVolumeOfPath(base::UniqueHandle* volume, std::wstring_view path) {
  base::UniqueHandle object;
  RETURN_IF_FAILED(OpenFileOrDirectory(&object, path));
  return OpenVolumeOf(volume, object.get());
}

// Before XP a volume tells its length only as a partition's, and one that is no partition, such as
// a diskette, only as the size of its medium, which holds it.
std::optional<uint64_t> GetVolumeLength(HANDLE volume) {
  uint64_t length = 0;
  if (NT_SUCCESS(GetDeviceLength(volume, &length))) return length;
  if (NT_SUCCESS(GetPartitionLength(volume, &length))) return length;
  if (DiskSize medium; NT_SUCCESS(GetDiskSize(volume, &medium))) return medium.bytes;
  return std::nullopt;
}

// From the count of bytes in a sector up to the count of sectors, the fields that place the tables,
// the root folder and the clusters; the jump and the maker's name before them place nothing.
constexpr size_t kLayoutFieldsStart = 11;

// FAT keeps the head of the boot sector that it mounted; other file systems, and FAT on some
// systems, do not tell, which leaves the other checks.
bool AgreesWithMountedBootSector(HANDLE volume, base::ByteSpan boot_sector) {
  FSCTL_QUERY_FAT_BPB_BUFFER mounted{};
  if (!NT_SUCCESS(SyncFsControl(volume, nullptr, FSCTL_QUERY_FAT_BPB, nullptr, 0, &mounted,
                                sizeof mounted))) {
    return true;
  }
  const base::ByteSpan held{mounted.First0x24BytesOfBootSector};
  return boot_sector.size() >= held.size() &&
         std::ranges::equal(
             held.subspan(kLayoutFieldsStart),
             boot_sector.subspan(kLayoutFieldsStart, held.size() - kLayoutFieldsStart));
}

}  // namespace

NTSTATUS GetClusterSize(HANDLE volume, uint32_t* cluster_size) {
  if (!cluster_size) return STATUS_INVALID_PARAMETER;
  FILE_FS_SIZE_INFORMATION sizes{};
  RETURN_IF_FAILED(QuerySizes(volume, &sizes));
  *cluster_size = ClusterSizeOf(sizes);
  return STATUS_SUCCESS;
}

NTSTATUS GetSectorGeometry(HANDLE volume, uint32_t* sectors_per_cluster,
                           uint32_t* bytes_per_sector) {
  if (!sectors_per_cluster || !bytes_per_sector) return STATUS_INVALID_PARAMETER;
  *sectors_per_cluster = UINT32_MAX;
  *bytes_per_sector = UINT32_MAX;
  FILE_FS_SIZE_INFORMATION sizes{};
  RETURN_IF_FAILED(QuerySizes(volume, &sizes));
  *sectors_per_cluster = sizes.SectorsPerAllocationUnit;
  *bytes_per_sector = sizes.BytesPerSector;
  return STATUS_SUCCESS;
}

NTSTATUS GetClusterCounts(HANDLE volume, uint64_t* total_clusters, uint64_t* free_clusters) {
  if (!total_clusters) return STATUS_INVALID_PARAMETER;
  FILE_FS_SIZE_INFORMATION sizes{};
  RETURN_IF_FAILED(QuerySizes(volume, &sizes));
  *total_clusters = sizes.TotalAllocationUnits.QuadPart;
  if (free_clusters) *free_clusters = sizes.AvailableAllocationUnits.QuadPart;
  return STATUS_SUCCESS;
}

NTSTATUS GetFreeBytes(HANDLE volume, uint64_t* free_bytes) {
  if (!free_bytes) return STATUS_INVALID_PARAMETER;
  FILE_FS_SIZE_INFORMATION sizes{};
  RETURN_IF_FAILED(QuerySizes(volume, &sizes));
  *free_bytes =
      static_cast<uint64_t>(sizes.AvailableAllocationUnits.QuadPart) * ClusterSizeOf(sizes);
  return STATUS_SUCCESS;
}

NTSTATUS GetFileSystemInfo(HANDLE volume, FileSystemInfo* info) {
  using Answer = FILE_FS_ATTRIBUTE_INFORMATION;
  if (!info) return STATUS_INVALID_PARAMETER;
  base::Bytes answer;
  RETURN_IF_FAILED(QueryGrowing(answer, kFileSystemInfoStep, [&](void* buffer, ULONG length) {
    return SyncQueryVolumeInformation(volume, nullptr, buffer, length, FileFsAttributeInformation);
  }));
  base::ByteReader reader{answer};
  const auto head = reader.Read<Answer>();
  info->attributes = head.FileSystemAttributes;
  info->name = reader.TextAt(offsetof(Answer, FileSystemName), head.FileSystemNameLength);
  return reader.ok() ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}

NTSTATUS GetNtfsVolumeData(HANDLE volume, NTFS_VOLUME_DATA_BUFFER* data) {
  if (!data) return STATUS_INVALID_PARAMETER;
  return SyncFsControl(volume, nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, sizeof *data);
}

NTSTATUS OpenNtfsTableFile(HANDLE volume, base::UniqueHandle* table) {
  if (!table) return STATUS_INVALID_PARAMETER;
  std::wstring device;
  RETURN_IF_FAILED(QueryObjectName(volume, &device));
  if (device.empty()) return STATUS_OBJECT_NAME_INVALID;
  const std::wstring path = std::wstring{WithoutTrailingBackslash(device)} + L"\\$MFT";
  return SyncCreateFile(table, path,
                        {.access = FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         .share = kShareAll,
                         .options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT});
}

bool IsFat(const FileSystemInfo& file_system) { return file_system.name.starts_with(L"FAT"); }

NTSTATUS CheckFatLayout(HANDLE volume, const FatGeometry& fat, base::ByteSpan boot_sector) {
  if (!AgreesWithMountedBootSector(volume, boot_sector)) return STATUS_DISK_CORRUPT_ERROR;
  const std::optional<uint64_t> length = GetVolumeLength(volume);
  if (!length) return STATUS_UNRECOGNIZED_VOLUME;
  if (uint64_t{fat.total_sectors} * fat.sector_size > *length) return STATUS_DISK_CORRUPT_ERROR;
  uint64_t clusters = 0;
  if (NT_SUCCESS(GetClusterCounts(volume, &clusters, nullptr)) && clusters != fat.cluster_count) {
    return STATUS_DISK_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetFatDataOffset(HANDLE volume, uint64_t* offset) {
  if (!offset) return STATUS_INVALID_PARAMETER;
  *offset = 0;
  FileSystemInfo file_system;
  RETURN_IF_FAILED(GetFileSystemInfo(volume, &file_system));
  if (!IsFat(file_system)) return STATUS_SUCCESS;

  FILE_FS_SIZE_INFORMATION sizes{};
  RETURN_IF_FAILED(QuerySizes(volume, &sizes));
  base::Pages sectors;
  RETURN_IF_FAILED(ReadFirstSectors(volume, &sectors));
  const base::ByteSpan boot_sector =
      base::ByteReader{sectors.bytes()}.BytesAt(0, sizes.BytesPerSector);
  const auto fat = ParseFatLayout(boot_sector, sizes.SectorsPerAllocationUnit);
  if (!fat) return STATUS_DISK_CORRUPT_ERROR;
  RETURN_IF_FAILED(CheckFatLayout(volume, *fat, boot_sector));
  *offset = uint64_t{fat->first_data_sector} * fat->sector_size;
  return STATUS_SUCCESS;
}

bool CanLocateClusters(HANDLE volume) {
  FileSystemInfo file_system;
  return NT_SUCCESS(GetFileSystemInfo(volume, &file_system)) &&
         (file_system.name == L"NTFS" || IsFat(file_system));
}

NTSTATUS CheckRawReading(HANDLE volume) {
  FileSystemInfo file_system;
  RETURN_IF_FAILED(GetFileSystemInfo(volume, &file_system));
  FILE_FS_DEVICE_INFORMATION device{};
  RETURN_IF_FAILED(QueryDevice(volume, &device));
  const STARTING_LCN_INPUT_BUFFER from_start{};
  VOLUME_BITMAP_BUFFER bitmap{};
  const NTSTATUS status = SyncFsControl(volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &from_start,
                                        sizeof from_start, &bitmap, sizeof bitmap);
  if (!IsWholeOrPartialAnswer(status)) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  base::Pages sectors;
  RETURN_IF_FAILED(ReadFirstSectors(volume, &sectors));
  return STATUS_SUCCESS;
}

bool CanReadVolumeRaw(HANDLE volume) { return NT_SUCCESS(CheckRawReading(volume)); }

bool CanQueryFileAndVolume(HANDLE file, HANDLE volume) {
  StreamSizes file_sizes;
  FILE_FS_SIZE_INFORMATION volume_sizes{};
  return NT_SUCCESS(GetStreamSizes(file, &file_sizes)) &&
         NT_SUCCESS(QuerySizes(volume, &volume_sizes));
}

NTSTATUS LockVolume(HANDLE volume) { return SyncFsControl(volume, nullptr, FSCTL_LOCK_VOLUME); }

NTSTATUS UnlockVolume(HANDLE volume) { return SyncFsControl(volume, nullptr, FSCTL_UNLOCK_VOLUME); }

NTSTATUS DismountVolume(HANDLE volume) {
  return SyncFsControl(volume, nullptr, FSCTL_DISMOUNT_VOLUME);
}

NTSTATUS GetPathDeviceCharacteristics(const wchar_t* path, uint32_t* characteristics) {
  if (!path) return STATUS_INVALID_PARAMETER_1;
  if (!characteristics) return STATUS_INVALID_PARAMETER_2;
  base::UniqueHandle volume;
  RETURN_IF_FAILED(OpenVolumeOfPath(&volume, path));
  FILE_FS_DEVICE_INFORMATION device{};
  RETURN_IF_FAILED(QueryDevice(volume.get(), &device));
  *characteristics = device.Characteristics;
  return STATUS_SUCCESS;
}

bool IsPathWriteProtected(const wchar_t* path) {
  if (!path) return false;
  base::UniqueHandle volume;
  const NTSTATUS status = OpenVolumeOfPath(&volume, path);
  return NT_SUCCESS(status) ? IsWriteProtected(volume.get())
                            : status == STATUS_MEDIA_WRITE_PROTECTED;
}

}  // namespace engine
