#include "sdk/storage/native/file_extents.h"

#include <cstddef>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/native_file_system.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/system_handles.h"

namespace FileFunctions {
namespace {

using basement::CUString;
using namespace windows_system;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

constexpr size_t kRetrievalBufferSize = 64 * base::kKiB;
constexpr int64_t kHole = -1;

// An encrypted file tells its clusters only to those who may read it.
ACCESS_MASK AccessFor(const FILE_BASIC_INFORMATION& file) {
  const bool encrypted = (file.FileAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
  return SYNCHRONIZE | (encrypted ? FILE_READ_DATA : FILE_READ_ATTRIBUTES);
}

// A link is opened itself: its target's clusters may lie on another volume.
NTSTATUS OpenForExtents(const CUString& path, const CSystemObject& system,
                        base::UniqueHandle* file) {
  CUString nt_path;
  RETURN_IF_FAILED(ToNtPathString(path, &nt_path));
  FILE_BASIC_INFORMATION information{};
  QueryNtPathAttributes(nt_path, &information);
  const NTSTATUS status = OpenNtPath(nt_path, AccessFor(information), kShareAll,
                                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, file);
  if (status != STATUS_SHARING_VIOLATION) return status;

  if (!NT_SUCCESS(FindFileHandleByName(file, nt_path, kAttributesAccess, false, system))) {
    return status;
  }
  QueryFile(file->get(), FileBasicInformation, BufferOf(information));
  if (AccessFor(information) == kAttributesAccess) return STATUS_SUCCESS;
  return FindFileHandleByName(file, nt_path, AccessFor(information), false, system);
}

// Moves `next_vcn` on to the end of the last run.
NTSTATUS AppendRuns(base::ByteSpan reply, const ClusterLayout& layout, int64_t* next_vcn,
                    std::vector<FileExtent>* extents) {
  base::ByteReader reader{reply};
  auto left = reader.Read<DWORD>();
  reader.Seek(offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn));
  for (*next_vcn = reader.Read<int64_t>(); left > 0; --left) {
    if (basement::IsCancelled()) return kErrors.Aborted();
    const auto end = reader.Read<int64_t>();
    const auto cluster = reader.Read<int64_t>();
    if (!reader.ok() || *next_vcn < 0 || end < *next_vcn) break;
    const uint64_t count = end - std::exchange(*next_vcn, end);
    if (cluster == kHole || count == 0) continue;
    const uint64_t first = AdjustFatCluster(layout.file_system, cluster);
    extents->push_back(
        {first * layout.bytes_per_cluster + layout.data_offset, count * layout.bytes_per_cluster});
  }
  return reader.ok() && left == 0 ? STATUS_SUCCESS : kErrors.SystemCall(STATUS_FILE_CORRUPT_ERROR);
}

NTSTATUS ReadExtents(HANDLE file, const ClusterLayout& layout, base::MutableByteSpan buffer,
                     std::vector<FileExtent>* extents) {
  for (int64_t vcn = 0;;) {
    const int64_t start = vcn;
    size_t returned = 0;
    const NTSTATUS status =
        SendFsControl(file, FSCTL_GET_RETRIEVAL_POINTERS, base::BytesOf(start), buffer, &returned);
    // The file is empty, or so small that it has no clusters.
    if (status == STATUS_END_OF_FILE) return STATUS_SUCCESS;
    if (status != STATUS_BUFFER_OVERFLOW) RETURN_IF_FAILED(kErrors.Check(status));
    RETURN_IF_FAILED(AppendRuns(buffer.first(returned), layout, &vcn, extents));
    if (status != STATUS_BUFFER_OVERFLOW) return STATUS_SUCCESS;
    if (vcn <= start) return kErrors.SystemCall(status);
  }
}

// Only the boot sector tells it, and so only the volume itself.
NTSTATUS ReadFatDataOffset(const CBaseFileSystem& root, uint64_t* offset) {
  CUString volume_path;
  SplitVolumeRoot(root.path(), &volume_path);
  CNativeFileSystem volume;
  RETURN_IF_FAILED(volume.Open(volume_path, kReadAccess, kShareReadWrite, kFileOptions));
  *offset = volume.GetFatDataOffset();
  // The root may lie on a volume that is mounted on a folder of this one.
  const bool known = *offset != 0 && volume.GetVolumeSerialNumber() == root.GetVolumeSerialNumber();
  return known ? STATUS_SUCCESS : kErrors.SystemCall(STATUS_UNRECOGNIZED_VOLUME);
}

NTSTATUS ReadClusterLayout(const CUString& root, ClusterLayout* layout) {
  CUString nt_path;
  RETURN_IF_FAILED(ToNtPathString(root, &nt_path));
  CNativeFileSystem folder;
  RETURN_IF_FAILED(
      folder.Open(AsFolder(nt_path), kAttributesAccess, kShareReadWrite, kFolderOptions));
  *layout = {folder.GetFileSystemKind(),
             folder.geometry().sectors_per_cluster * folder.geometry().bytes_per_sector};
  if (!IsFat(layout->file_system)) return STATUS_SUCCESS;
  return ReadFatDataOffset(folder, &layout->data_offset);
}

std::vector<CFileObject*> FilesOf(std::vector<SearchEntry>& entries) {
  std::vector<CFileObject*> all;
  for (SearchEntry& entry : entries) {
    for (auto& [folder, files] : entry.linkage.folders()) {
      for (CFileObject& file : files) all.push_back(&file);
    }
  }
  return all;
}

}  // namespace

int64_t AdjustFatCluster(storage::FileSystemKind file_system, int64_t cluster) {
  if (!IsFat(file_system) || cluster >= 0) return cluster;
  const ULARGE_INTEGER halves{.QuadPart = static_cast<uint64_t>(cluster)};
  return static_cast<int64_t>(uint64_t{0U - halves.HighPart} << 32 | ~halves.LowPart);
}

NTSTATUS CollectFileExtents(CFileObject* file, const CSystemObject& system,
                            const ClusterLayout& layout, base::MutableByteSpan work_buffer) {
  if (file == nullptr || layout.file_system == storage::FileSystemKind::kUnknown ||
      layout.bytes_per_cluster == 0 || work_buffer.empty()) {
    return kErrors.InvalidParameter();
  }
  base::UniqueHandle handle;
  RETURN_IF_FAILED(kErrors.Check(OpenForExtents(file->name, system, &handle)));
  std::vector<FileExtent> extents;
  RETURN_IF_FAILED(ReadExtents(handle.get(), layout, work_buffer, &extents));
  file->extents.insert(file->extents.end(), extents.begin(), extents.end());
  return STATUS_SUCCESS;
}

NTSTATUS CollectTreeExtents(std::vector<SearchEntry>* entries, const CUString& root) {
  const base::Pages buffer{kRetrievalBufferSize};
  if (!buffer) return kErrors.OutOfMemory();
  RETURN_IF_FAILED(SearchFiles(entries, root));
  ClusterLayout layout;
  RETURN_IF_FAILED(ReadClusterLayout(root, &layout));
  basement::CErrorInformation::Instance().Reset();

  const CNativeSystemObject system;
  NTSTATUS first_failure = STATUS_SUCCESS;
  for (CFileObject* const file : FilesOf(*entries)) {
    if (basement::IsCancelled()) return kErrors.Aborted();
    const NTSTATUS status = CollectFileExtents(file, system, layout, buffer.bytes());
    if (NT_SUCCESS(first_failure)) first_failure = status;
  }
  return first_failure;
}

}  // namespace FileFunctions
