#pragma once

#include "tests/machine/backend/image.h"

namespace machine::backend {

// Refuses a medium without a sound NTFS.
std::unique_ptr<FileSystem> MountNtfs(const Medium& medium);

}  // namespace machine::backend
