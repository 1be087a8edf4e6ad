// The storage model: drives, the regions that they are divided into, and the volumes on those.
//
// A drive owns its regions. A volume is shared by the drives that it lies on and by the volume
// list. All other links are plain pointers; CDrive and CVolume keep them true as long as regions
// and volumes are added and removed through their operations. Offsets and sizes are in bytes.
#pragma once

#include <memory>
#include <vector>

#include "sdk/foundation/ustring.h"

namespace basement {
class CMethodPublisher;
}

namespace storage {

class CDrive;
class CRegion;
class CVolume;

using DriveList = std::vector<std::unique_ptr<CDrive>>;
using RegionList = std::vector<std::unique_ptr<CRegion>>;
using VolumeList = std::vector<std::shared_ptr<CVolume>>;

// Lists that own nothing.
using DriveSelection = std::vector<CDrive*>;
using ExtentList = std::vector<CRegion*>;

// What can be opened: a drive or a volume.
class CStorageObject {
 public:
  CStorageObject() = default;
  CStorageObject(const CStorageObject&) = delete;
  CStorageObject& operator=(const CStorageObject&) = delete;
  virtual ~CStorageObject() = default;

  // The NT path of the device, or the name that the dynamic-disk handler gave to an object without
  // one. Empty for a partition that the system made no device for.
  basement::CUString name;
};

}  // namespace storage
