// Opening a device for queries, on the calling thread.
//
// The path is an NT path or the path of a device interface; it is replaced by the path that was
// opened, which for a link is its target. Floppy and CD drives, and before Windows XP all devices,
// are opened for reading and writing; others only for their attributes.
#pragma once

#include "base/handle.h"
#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/system_object.h"

namespace storage {

// Closes what `device` held. A device that opens but does not say what type it is gives a failure
// and a handle.
NTSTATUS OpenDeviceDirect(base::UniqueHandle* device, basement::CUString* path);

// The same for checked arguments; records no error.
NTSTATUS OpenDeviceForQueries(const windows_system::CSystemObject& system,
                              base::UniqueHandle* device, basement::CUString* path);

// Tests whether a device opens. Takes DOS paths and folders too.
NTSTATUS ProbeDevice(basement::CUString* path);

}  // namespace storage
