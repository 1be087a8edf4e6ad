// Questions to a volume, and its lock. A null output address gives STATUS_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/handle.h"
#include "base/nt.h"

namespace engine {

struct FatGeometry;

// In bytes, and never 0.
NTSTATUS GetClusterSize(HANDLE volume, uint32_t* cluster_size);
// Both have all bits set after a failure.
NTSTATUS GetSectorGeometry(HANDLE volume, uint32_t* sectors_per_cluster,
                           uint32_t* bytes_per_sector);
// `free_clusters` may be null.
NTSTATUS GetClusterCounts(HANDLE volume, uint64_t* total_clusters, uint64_t* free_clusters);
NTSTATUS GetFreeBytes(HANDLE volume, uint64_t* free_bytes);

struct FileSystemInfo {
  ULONG attributes = 0;  // FILE_NAMED_STREAMS and its kin.
  std::wstring name;
};

NTSTATUS GetFileSystemInfo(HANDLE volume, FileSystemInfo* info);
// FAT12, FAT16 or FAT32; not exFAT.
bool IsFat(const FileSystemInfo& file_system);

// Where a mounted NTFS keeps its master file table, as it holds it in memory. Other file systems,
// and NTFS on some systems, do not tell.
NTSTATUS GetNtfsVolumeData(HANDLE volume, NTFS_VOLUME_DATA_BUFFER* data);
// The master file table's own file on a mounted NTFS, for asking where its clusters lie. NTFS lets
// it be opened for its attributes alone, and answers from the runs that it keeps in memory; older
// systems refuse.
NTSTATUS OpenNtfsTableFile(HANDLE volume, base::UniqueHandle* table);

// STATUS_DISK_CORRUPT_ERROR where a FAT boot sector claims more sectors than the volume has, or
// other clusters than the file system counts: its root folder or its clusters would then be laid
// over what is not theirs. The same where the file system tells the head of the boot sector that it
// mounted, and `boot_sector`, from which `fat` was read, begins otherwise: a root folder that ends
// a sector later moves every cluster by less than one, and may leave their count as it was.
// STATUS_UNRECOGNIZED_VOLUME where neither the volume nor its medium tells a length, which leaves
// the boot sector unchecked.
NTSTATUS CheckFatLayout(HANDLE volume, const FatGeometry& fat, base::ByteSpan boot_sector);

// The byte at which cluster 0 of the volume's bitmap lies: behind the tables and the root folder on
// FAT, else 0. STATUS_DISK_CORRUPT_ERROR for a FAT boot sector that does not tell.
NTSTATUS GetFatDataOffset(HANDLE volume, uint64_t* offset);

// Whether a cluster's place follows from its number and that offset, as on NTFS and FAT. Other file
// systems, such as exFAT, count their clusters from somewhere else.
bool CanLocateClusters(HANDLE volume);
// Whether the volume gives its bitmap and its sectors; if not, the status of what it refused.
NTSTATUS CheckRawReading(HANDLE volume);
bool CanReadVolumeRaw(HANDLE volume);
bool CanQueryFileAndVolume(HANDLE file, HANDLE volume);

NTSTATUS LockVolume(HANDLE volume);
NTSTATUS UnlockVolume(HANDLE volume);
NTSTATUS DismountVolume(HANDLE volume);

// About the volume that a file or folder lies on.
NTSTATUS GetPathDeviceCharacteristics(const wchar_t* path, uint32_t* characteristics);
bool IsPathWriteProtected(const wchar_t* path);

}  // namespace engine
