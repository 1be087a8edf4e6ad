#pragma once

#include "tests/machine/machine.h"

namespace machine {

// Geometry, length, capacity, reservation and the place of a partition.
void InstallDiskControls(Machine& pc);
// Getting, setting, creating and deleting the partition table, and growing a partition.
void InstallLayoutControls(Machine& pc);

// Refuses a control that came with a later Windows than the machine's.
inline void RequireWindows(const Machine& pc, Windows first) {
  if (!pc.version().AtLeast(first)) throw Refusal{STATUS_INVALID_DEVICE_REQUEST};
}

}  // namespace machine
