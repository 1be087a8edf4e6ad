#pragma once

#include "sdk/storage/model/volume.h"
#include "sdk/storage/query/storage_functional.h"

namespace storage {

// Fills a CVolume, and renames it to the name of its device. Mind that the mount manager gives a
// volume without a letter the next free one when it is asked for it.
class CVolumeFunctional : public CStorageFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override;
};

// The same, and the volume's mounted-device id.
class CDiskVolumeFunctional : public CVolumeFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override;
};

// Reads again what changes while a volume is in use. Its state, serial number, label and the flags
// that tell where it lies stay, and so do the sizes but for the used bytes unless it is a
// partition.
NTSTATUS RequeryVolumeProperties(CVolume* volume);

// Closes what `manager` held.
NTSTATUS MountMgrOpen(base::UniqueHandle* manager);

// Both open the manager if it is not open yet.
NTSTATUS MountMgrQueryVolumeGuidPath(CVolume& volume, base::UniqueHandle& manager);
NTSTATUS MountMgrQueryVolumeLetter(CVolume& volume, base::UniqueHandle& manager);

}  // namespace storage
