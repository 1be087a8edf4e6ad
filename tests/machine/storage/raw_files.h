// Handles to the sectors of a disk or a volume.
#pragma once

#include "tests/machine/machine.h"

namespace machine {

std::shared_ptr<File> OpenRawDisk(Disk& disk, const OpenRequest& request);
std::shared_ptr<File> OpenRawVolume(Volume& volume, const OpenRequest& request);

// An open that asks for no data reaches the device itself, past any file system.
inline bool IsDirect(const OpenRequest& request) {
  constexpr ACCESS_MASK kWithoutData = SYNCHRONIZE | FILE_READ_ATTRIBUTES | READ_CONTROL |
                                       ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC;
  return request.path.empty() && (request.access & ~kWithoutData) == 0;
}

}  // namespace machine
