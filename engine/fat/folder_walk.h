// Walks over all folders of a FAT volume.
#pragma once

#include <functional>

#include "engine/fat/fat_volume.h"

namespace engine {

using FolderVisitor = std::function<NTSTATUS(const FatFolder& folder)>;

// Visits the root and every live folder below it, each before its subfolders, also those whose
// entries look like garbage. Ends with the first status other than 0, and STATUS_DISK_CORRUPT_ERROR
// where a folder does not begin with its dot entries.
NTSTATUS ForEachFatFolder(CFatVolume& volume, const FolderVisitor& visit);

// STATUS_DISK_CORRUPT_ERROR unless every chain is whole, every file's chain holds its size and no
// cluster lies in two of them: a folder whose chain strays into a file would have that file's bytes
// taken for entries. The chains
// of entries that look like garbage count too, for the system takes them for files. `go_on` is
// asked at each folder; false gives STATUS_CANCELLED.
NTSTATUS CheckFatChains(CFatVolume& volume, const std::function<bool()>& go_on);

}  // namespace engine
