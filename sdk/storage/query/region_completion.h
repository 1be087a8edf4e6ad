#pragma once

#include "base/nt.h"
#include "sdk/storage/model/drive.h"

namespace storage {

// Adds gaps, reserved areas and unallocated space until the regions cover the drive, and sorts
// them. Hosts erase what is unallocated: no added region overlaps a partition or a volume's extent,
// and no unallocated one overlaps the drive's claimed ranges.
NTSTATUS CompleteRegionList(CDrive* drive);

// For a dynamic disk whose volumes are not known, and may lie outside its partitions: makes gaps of
// its free space, and marks as gaps too the dynamic areas that have room for a volume.
void WithholdFreeSpace(CDrive& drive);

}  // namespace storage
