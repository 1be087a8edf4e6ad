#pragma once

#include <vector>

#include "sdk/storage/model/storage_object.h"

namespace storage {

// Makes the lists `drives` and `volumes` describe what the fresh ones do. An object that still
// stands for the same thing stays where it is in memory and takes the fresh values. All others lose
// their links to the model and go to the garbage collector. Gives the volumes that have newly
// appeared on the drives that stayed.
std::vector<CVolume*> MergeStorageModel(DriveList& drives, VolumeList& volumes,
                                        DriveList fresh_drives, VolumeList fresh_volumes);

}  // namespace storage
