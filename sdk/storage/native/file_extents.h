// Where on their volume the data of files lie.
#pragma once

#include "base/bytes.h"
#include "sdk/storage/native/file_search.h"
#include "sdk/storage/native/file_system_kind.h"
#include "sdk/storage/native/system_object.h"

namespace FileFunctions {

// How a volume's cluster numbers become byte offsets.
struct ClusterLayout {
  storage::FileSystemKind file_system = storage::FileSystemKind::kUnknown;
  uint32_t bytes_per_cluster = 0;
  uint64_t data_offset = 0;  // Of cluster 0.
};

// Turns a negative cluster number of a FAT volume round; leaves every other number as it is.
int64_t AdjustFatCluster(storage::FileSystemKind file_system, int64_t cluster);

// Appends the file's extents to the entry: all of them, or on failure none. Reaches files that the
// System process holds open, such as the paging file.
NTSTATUS CollectFileExtents(CFileObject* file, const windows_system::CSystemObject& system,
                            const ClusterLayout& layout, base::MutableByteSpan work_buffer);

// Runs the search and collects the extents of all that it finds. A file that fails does not keep
// the others from theirs; the first failure is the result.
NTSTATUS CollectTreeExtents(std::vector<SearchEntry>* entries, const basement::CUString& root);

}  // namespace FileFunctions
