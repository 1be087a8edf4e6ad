// From the volume client's cache into the storage model.
#pragma once

#include <string>

#include "sdk/dyndisk/volumeclient/object_cache.h"
#include "sdk/storage/model/volume.h"

namespace storage {

// Puts the dynamic volumes in the place of the partitions of the dynamic drives that the service
// knows, and appends drives for its missing and failed disks.
void AddDynamicDisks(const volumeclient::ObjectCache& cache, DriveList& drives,
                     VolumeList& volumes);

// Marks the drive as online or as offline, and adds what else the disk's status tells.
void SetStateFlags(CDrive& drive, const volumeclient::CDisk& disk);

// The name of a volume or the path of a partition. Empty for any other identifier.
std::wstring GetRegionDeviceName(const volumeclient::ObjectCache& cache, volumeclient::ObjectId id);

}  // namespace storage
