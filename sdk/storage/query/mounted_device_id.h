#pragma once

#include "sdk/storage/model/volume.h"

namespace storage {

// Stores the id under which the mount manager knows the volume, for CVolume::GetMountedDeviceId:
// the disk's signature and the start of an MBR partition, or "DMIO:ID:" and the volume's GUID on a
// GPT or dynamic disk. Stores nothing when there is no such id.
void BuildMountedDeviceId(CVolume& volume);

}  // namespace storage
