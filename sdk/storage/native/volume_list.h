// The volumes of the machine as the mount point manager and the drive letters show them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/system_object.h"

namespace windows_system {

// DRIVE_FIXED and the like; DRIVE_UNKNOWN when the NT path does not open.
UINT GetDriveTypeOfVolume(const basement::CUString& volume);

// Whether a file system answers for the NT path; with `check_root` its root folder must open too.
bool IsVolumeMounted(const basement::CUString& volume, bool check_root);

struct ListedVolume {
  uint32_t index = 0;
  wchar_t letter = 0;
  UINT drive_type = DRIVE_UNKNOWN;
  basement::CUString name;  // Of the device.
  base::Bytes unique_id;    // Empty for a drive that the manager does not know.
};

// Fixed and RAM-disk volumes, and removable ones on request. Gives every volume that has no letter
// the next free one.
NTSTATUS MountMgrEnumerateVolumes(std::vector<ListedVolume>* volumes, const CSystemObject& system,
                                  bool with_removable, bool mounted_only);

}  // namespace windows_system
