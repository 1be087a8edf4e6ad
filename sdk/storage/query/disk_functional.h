#pragma once

#include "sdk/storage/query/storage_device_functional.h"

namespace storage {

// Fills a CDrive that is a disk: its geometry, its regions and, unless it is dynamic, the volumes
// of its partitions. It fails only when the disk does not tell its number or memory runs out. A
// disk whose partition table cannot be read, or that holds a file system in the place of one, has
// gaps where others have free space, since nobody knows what lies there.
class CDiskFunctional : public CStorageDeviceFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override;

 private:
  // These two answer whether there is a geometry.
  static bool QueryGeometryEx(CDrive& drive, QueryBuffer& buffer, HANDLE device);
  static bool QueryGeometry(CDrive& drive, QueryBuffer& buffer, HANDLE device);
  static void QueryWholeLength(CDrive& drive, HANDLE device);
  void QueryVolumes(const CDrive& drive, QueryBuffer& buffer) const;
};

}  // namespace storage
