#pragma once

#include "tests/machine/backend/image.h"

namespace machine::backend {

// Refuses a medium without a sound FAT12, FAT16 or FAT32.
std::unique_ptr<FileSystem> MountFat(const Medium& medium);

}  // namespace machine::backend
