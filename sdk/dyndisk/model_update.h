// The steps by which a back end brings dynamic disks and their volumes into the storage model.
#pragma once

#include <memory>

#include "sdk/storage/model/volume.h"
#include "sdk/storage/query/query_buffer.h"

namespace storage {

// Takes from a dynamic drive what its partition table gave it. The hidden volumes stay, and so do
// the gaps, the dynamic-disk areas and the reserved areas. Set the drive's flags first: the service
// need not know the volumes of a disk that is foreign or not online, so all its space is claimed.
void ClearBasicLayout(CDrive& drive);

// Appends an offline dynamic drive for a disk that the system does not show. Its number is the
// length of the list, or the next one that no other disk has: hosts name drives by number.
CDrive& AddAbsentDrive(DriveList& drives, const basement::CUString& name, DriveFlags why);

// A dynamic volume without extents, with all that its device tells about it, if it has one. `size`
// is its capacity unless a file system tells one.
std::shared_ptr<CVolume> QueryDynamicVolume(const basement::CUString& name, uint64_t size,
                                            bool healthy, QueryBuffer& buffer);

}  // namespace storage
