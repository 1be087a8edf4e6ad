// Whether a step may write where the file system's listing of a volume says.
#pragma once

#include <functional>
#include <string_view>

#include "base/nt.h"

namespace engine {

// A FAT folder whose chain strays into a file is listed by the system from that file's bytes, and
// whatever a step wrote by such a listing, such as a tip, would land in the file. So a FAT volume
// has to pass the chain check that guards the wipe of its entries, and gives its status else;
// other volumes pass. `go_on` is asked at each folder; false gives STATUS_CANCELLED. The volume's
// path may end with a backslash.
NTSTATUS CheckListing(std::wstring_view volume_path, const std::function<bool()>& go_on);

}  // namespace engine
