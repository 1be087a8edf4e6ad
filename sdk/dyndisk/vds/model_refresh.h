// From the service's disks and volumes into the storage model.
#pragma once

#include "sdk/dyndisk/vds/interfaces.h"
#include "sdk/dyndisk/vds/look_ups.h"
#include "sdk/storage/model/volume.h"

namespace storage::vds {

// Puts the dynamic volumes in the place of the partitions of the dynamic drives that the service
// knows, and appends drives for its missing and failed disks. Gives the service's last result.
//
// When the volumes cannot be listed the model stays as it is. The space of a volume that cannot be
// read becomes a gap: hosts erase what is unallocated.
HRESULT AddDynamicDisks(IVdsService& service, DiskNumbers& numbers, DriveList& drives,
                        VolumeList& volumes);

}  // namespace storage::vds
