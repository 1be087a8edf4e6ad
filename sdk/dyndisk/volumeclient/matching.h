// Which of the service's objects a drive or a volume of the storage model is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/dyndisk/volumeclient/objects.h"
#include "sdk/storage/model/volume.h"

namespace storage {

// The name in the model of a disk or a volume that has no device.
inline std::wstring NameById(const volumeclient::CLDMObject& object) {
  return std::to_wstring(object.GetId());
}

// Opens the disks to ask for their numbers. One that does not open is known by its bus address,
// which several disks may share: it is taken only when no other is the drive. A drive without a
// device goes by its name alone, since a disk that arrives later may get the number it was given.
// CD and floppy drives are numbered apart from the disks, and match none.
std::optional<volumeclient::CDisk> MatchDisk(const std::vector<volumeclient::CDisk>& disks,
                                             const CDrive& drive);

std::optional<volumeclient::CVolume> MatchVolume(const std::vector<volumeclient::CVolume>& volumes,
                                                 const CVolume& volume);

}  // namespace storage
