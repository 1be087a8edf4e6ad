// \Device\MountPointManager. Every machine has it: pc.Equipment<MountManager>().
//
// Its points are the GUID names and the letters of the volumes that are present, so what a program
// changes here shows in Volume::letter, and the other way round.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/machine/volume_device.h"

namespace machine {

class Machine;

class MountManager {
 public:
  explicit MountManager(Machine& pc);

  // Notifications that a program has sent: "arrived <device>", "created <folder> <volume name>"
  // and "deleted <folder> <volume name>".
  std::vector<std::wstring> notifications;

  // The MBR signature and the offset, or "DMIO:ID:" and the GUID of a GPT partition or dynamic
  // volume.
  static base::Bytes UniqueId(const VolumeDevice& volume);

 private:
  struct Point {
    VolumeDevice* volume;
    std::wstring name;
  };

  std::vector<VolumeDevice*> Volumes() const;
  VolumeDevice& VolumeNamed(const std::wstring& name) const;
  std::vector<VolumeDevice*> Candidates(const std::wstring& device, const std::wstring& link) const;
  std::vector<Point> SelectPoints(const Control& control) const;
  static NTSTATUS ReplyPoints(Control& control, const std::vector<Point>& points);

  NTSTATUS CreatePoint(Control& control);
  NTSTATUS DeletePoints(Control& control);
  NTSTATUS NextDriveLetter(Control& control);
  NTSTATUS NoteMountPoint(Control& control, const std::wstring& what);

  Machine& pc_;
};

}  // namespace machine
