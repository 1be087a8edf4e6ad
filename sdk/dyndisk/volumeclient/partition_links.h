#pragma once

#include <string>
#include <vector>

#include "base/nt.h"

namespace storage {

// Lists the partitions in a disk's object directory, such as \Device\Harddisk0; a link is given by
// its target. `whole_disk` receives Partition0, and `partitions`, which may be null, the others.
// Fails only when the directory does not open.
NTSTATUS EnumeratePartitionLinks(const std::wstring& directory, std::wstring* whole_disk,
                                 std::vector<std::wstring>* partitions);

}  // namespace storage
