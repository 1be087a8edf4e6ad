// Drive letters and volume names, kept by the mount point manager.
//
// A "volume path" is any NT path of a volume, with or without a last backslash. A "volume name" is
// what MountMgrGetVolumeName gives: "\\?\Volume{...}\".
#pragma once

#include <span>
#include <vector>

#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/mount_requests.h"

namespace windows_system {

// Make the manager look at volumes that it has not been told of.
NTSTATUS MountMgrCheckUnprocessedVolumes();
NTSTATUS MountMgrVolumeArrival(const basement::CUString& device_name);

NTSTATUS MountMgrDeleteDriveLetter(wchar_t letter);
NTSTATUS MountMgrCreateDriveLetter(wchar_t letter, const basement::CUString& volume_name);

// The device's letter. The manager gives a device that has none the next free one. The NT path of
// a folder stands for its volume.
NTSTATUS MountMgrNextDriveLetter(const basement::CUString& device_name, wchar_t* letter);

// Takes the volume's letter away and gives it `new_letter`. `old_letter` counts only when the
// manager does not say which letter the volume has.
NTSTATUS AssignDriveLetter(const basement::CUString& volume_path, wchar_t old_letter,
                           wchar_t new_letter);

// Succeeds when the manager has a volume name for the volume.
NTSTATUS MountMgrQueryPoints(const basement::CUString& volume_path);
NTSTATUS MountMgrGetVolumeName(const basement::CUString& volume_path, std::span<wchar_t> name);

// Tells the manager that a volume was mounted on a folder, or is no longer. Both names have the
// form "\\?\...\".
NTSTATUS MountMgrVolumeMountPoint(const basement::CUString& mount_point,
                                  const basement::CUString& volume_name, bool created);

// One point a device: its volume name where it has one.
NTSTATUS MountMgrListVolumes(std::vector<MountPoint>* points);

// Replaces the volume path in the buffer by the volume's device name. A name that does not fit is
// a failure, and leaves the buffer zeroed.
NTSTATUS QueryVolumeDeviceName(std::span<wchar_t> path);

NTSTATUS GetVolumeDiskExtents(const basement::CUString& volume_path,
                              std::vector<DISK_EXTENT>* extents);

}  // namespace windows_system
