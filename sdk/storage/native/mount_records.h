// The input records of the mount point manager's requests. Nothing for names too long to count.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/nt.h"

// It relies on the platform's headers.
#include <ddk/mountmgr.h>

namespace windows_system {

// MOUNTMGR_MOUNT_POINT. An empty name is left out, and so selects every point.
std::optional<base::Bytes> PointRequest(std::wstring_view symbolic_name,
                                        std::wstring_view device_name);

// MOUNTMGR_TARGET_NAME and MOUNTMGR_DRIVE_LETTER_TARGET.
std::optional<base::Bytes> TargetRequest(std::wstring_view device_name);

// MOUNTMGR_CREATE_POINT_INPUT and MOUNTMGR_VOLUME_MOUNT_POINT.
std::optional<base::Bytes> LinkRequest(std::wstring_view link, std::wstring_view target);

}  // namespace windows_system
