#pragma once

#include "sdk/foundation/publisher.h"
#include "sdk/storage/library/storage.h"
#include "sdk/storage/model/dynamic_disk_handler.h"

namespace storage {

// Appends the devices of the classes to two empty lists, and sorts them. When the user cancels or
// memory runs out it records that error and returns it, with the lists incomplete and unsorted.
// When a class of devices cannot be listed, in full or at all, it records and returns that failure,
// with the lists sorted but without those devices. The handler may be null, and so may the trace,
// in which the drives describe themselves. The lists must be seen by no other thread.
NTSTATUS EnumerateDevices(DeviceClasses classes, CDynamicDiskHandler* handler,
                          basement::CMethodPublisher* trace, DriveList& drives,
                          VolumeList& volumes);

}  // namespace storage
