// What a drive's new partitions are aligned to.
#pragma once

#include "sdk/storage/model/drive.h"

namespace storage {

// Sets the alignment to a track or, on Vista, to what the Virtual Disk Service is set to use for a
// disk of this size, in whole sectors.
void ApplyVdsAlignment(CDrive* drive);

// The same for a basic disk, but back to a track if the last partition that ends on either kind of
// boundary ends on that of a track only.
void CheckPartitionAlignment(CDrive* drive);

}  // namespace storage
