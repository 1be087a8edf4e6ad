// Questions to an open file or folder, and changes to it. A null output address gives
// STATUS_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/nt.h"

namespace engine {

struct StreamSizes {
  uint64_t end_of_file = 0;
  uint64_t allocated = 0;  // Below the end of file when the stream is sparse or compressed.
};

NTSTATUS GetStreamSizes(HANDLE file, StreamSizes* sizes);
NTSTATUS GetEndOfFile(HANDLE file, uint64_t* end_of_file);
NTSTATUS GetAllocationSize(HANDLE file, uint64_t* allocated);
NTSTATUS SetEndOfFile(HANDLE file, uint64_t end_of_file);

// Times and attributes.
NTSTATUS GetBasicInformation(HANDLE file, FILE_BASIC_INFORMATION* info);
NTSTATUS SetBasicInformation(HANDLE file, const FILE_BASIC_INFORMATION& info);
// Takes the read-only and the system attribute away.
NTSTATUS ClearProtectionAttributes(HANDLE file);
// For a caller that has read the times and attributes already.
NTSTATUS ClearProtectionAttributes(HANDLE file, FILE_BASIC_INFORMATION info);

NTSTATUS SetDeleteDisposition(HANDLE file, bool delete_file);
// Without a root folder the new name is a whole path.
NTSTATUS RenameEntry(HANDLE file, std::wstring_view new_name, HANDLE root, bool replace = false);

// The path within the volume, which begins with a backslash.
NTSTATUS QueryFileName(HANDLE file, std::wstring* name);
// The name of the object in the system's name space: for a volume, that of its device.
NTSTATUS QueryObjectName(HANDLE object, std::wstring* name);
NTSTATUS IsVolumeRoot(HANDLE folder, bool* is_root);
// Such as "\Device\HarddiskVolume1". STATUS_UNSUCCESSFUL when it cannot be told.
NTSTATUS GetVolumeDevicePath(HANDLE file, std::wstring* device_path);

// The sizes of the folder's next entry. `allocated` may be null.
NTSTATUS GetDirectoryEntrySizes(HANDLE folder, uint64_t* end_of_file, uint64_t* allocated);

}  // namespace engine
