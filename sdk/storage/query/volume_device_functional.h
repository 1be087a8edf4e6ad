#pragma once

#include "sdk/storage/query/storage_device_functional.h"

namespace storage {

// Fills a CDrive whose medium is one volume, as that of a CD/DVD or floppy drive is. An empty drive
// gets a volume too, in the state kNoMedia and on a region of length 0.
class CVolumeDeviceFunctional : public CStorageDeviceFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override;

 private:
  NTSTATUS QueryMedium(CDrive& drive, QueryBuffer& buffer, HANDLE device) const;
  void QueryItsVolume(CDrive& drive, QueryBuffer& buffer);
};

}  // namespace storage
