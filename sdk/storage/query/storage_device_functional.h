#pragma once

#include "sdk/storage/model/drive.h"
#include "sdk/storage/query/storage_functional.h"

namespace storage {

// Fills a CDrive with what every drive has: its number, bus, texts and address, whether its medium
// is removable, and its kind if it is a CD/DVD or floppy drive. What the device does not tell stays
// as it is.
class CStorageDeviceFunctional : public CStorageFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override;

 protected:
  // The two halves of Query, for a drive that cannot do without its number.
  static NTSTATUS QueryNumber(CDrive& drive, HANDLE device);
  static NTSTATUS QueryIdentity(CDrive& drive, QueryBuffer& buffer, HANDLE device);

  // The capacity is that of the whole cylinders.
  static void SetGeometry(CDrive& drive, const DISK_GEOMETRY& geometry);
  static void SetCapacity(CDrive& drive, uint64_t capacity);
};

}  // namespace storage
