// Single requests to the mount point manager and to volumes. Nothing here records an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/handle.h"

namespace windows_system {

struct MountPoint {
  std::wstring symbolic_name;  // "\DosDevices\C:" or "\??\Volume{...}"
  std::wstring device_name;
  base::Bytes unique_id;
};

// Whether the name is "\??\Volume{...}" or "\\?\Volume{...}", with or without a last backslash.
bool IsVolumeName(std::wstring_view name);

NTSTATUS OpenMountManager(base::UniqueHandle* manager);

// The points of one device, or of all for an empty name.
NTSTATUS QueryMountPoints(HANDLE manager, std::wstring_view device_name,
                          std::vector<MountPoint>* points);

// The first volume name among the points, as "\\?\Volume{...}". Empty when there is none.
std::wstring FirstVolumeName(const std::vector<MountPoint>& points);

// The device's letter, or 0. The manager gives a device that has none the next free one.
NTSTATUS RequestDriveLetter(HANDLE manager, std::wstring_view device_name, wchar_t* letter);

NTSTATUS QueryDeviceName(HANDLE volume, std::wstring* device_name);
NTSTATUS QueryDiskExtents(HANDLE volume, std::vector<DISK_EXTENT>* extents);

}  // namespace windows_system
