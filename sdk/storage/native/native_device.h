#pragma once

#include "sdk/storage/native/base_device.h"

namespace windows_system {

// A raw disk, or any other device whose file system is of no interest.
class CNativeDevice : public CBaseDevice {
 public:
  CNativeDevice() : CBaseDevice(Kind::kDevice) {}

  // Fails when the device does not say what type it is.
  NTSTATUS QueryGeometry() override { return QueryDeviceGeometry(); }
};

}  // namespace windows_system
