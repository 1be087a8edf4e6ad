#pragma once

#include <string>

#include "tests/machine/device.h"
#include "tests/machine/names.h"

namespace machine {

// A volume as the mount manager knows it, on a partition or on dynamic disks: a device that is also
// named by its GUID and its letter.
class VolumeDevice : public Device {
 public:
  VolumeDevice(Names& names, std::wstring name, const GUID& guid)
      : Device(std::move(name)), names_(names), guid_(guid) {}

  const GUID& guid() const { return guid_; }
  std::wstring GuidName() const;  // Volume{...}

  // 0 for none.
  wchar_t letter() const;
  void SetLetter(wchar_t letter);

 protected:
  void AddNames();
  void RemoveNames();

 private:
  Names& names_;
  GUID guid_;
};

}  // namespace machine
