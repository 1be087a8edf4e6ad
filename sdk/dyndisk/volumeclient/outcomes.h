// How the service's objects show that a task has done its work. Each function takes the objects as
// they were before the task.
#pragma once

#include <functional>

#include "sdk/dyndisk/volumeclient/volume_client.h"

namespace volumeclient::outcome {

// Asks a cache that has just been refreshed.
using Check = std::function<bool(const ObjectCache&)>;

// These also hold for a disk that is no longer listed: it may have got a new identifier.
Check Dynamic(const CDisk& disk);
Check NotDynamic(const CDisk& disk);
Check Online(const CDisk& disk);
Check Imported(const DiskList& disks);

Check NewVolumeOn(const DiskList& disks);
Check Mirrored(const CVolume& volume);
Check NotMirrored(const CVolume& volume);
Check Grown(const CVolume& volume);
Check Deleted(const CVolume& volume);
// The letter may be of either case.
Check Lettered(const CVolume& volume, wchar_t letter);
// For a task that leaves no trace.
Check Unknown();

}  // namespace volumeclient::outcome
