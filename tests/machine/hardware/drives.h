// What the machine's drives say about themselves, and the drives that are no hard disks.
//
//   Drives& drives = pc.Equipment<Drives>();
//   drives.Describe(disk).bus = BusTypeUsb;
//   Volume& diskette = drives.AddFloppyDrive().Insert(Format::kFat12);
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/machine/device.h"
#include "tests/machine/plan.h"

namespace machine {

class Disk;
class Machine;
class Volume;

// An empty text is left out of the device descriptor.
struct DriveDescription {
  std::string vendor{};
  std::string product{};
  std::string revision{};
  std::string serial{};
  STORAGE_BUS_TYPE bus = BusTypeScsi;
  UCHAR port = 0;
  UCHAR path = 0;
  UCHAR lun = 0;
  // With an id the drive answers the controls of the Tambrisol virtual-disk driver.
  std::optional<ULONG> virtual_disk_id{};
};

// A drive whose medium is one volume: \Device\Floppy<n>, \Device\CdRom<n> or \Device\Ramdisk<n>.
class MediaDrive {
 public:
  enum class Kind { kFloppy, kCd, kRamDisk };

  // Made by Drives, without a medium.
  MediaDrive(Machine& pc, Kind kind, ULONG number);

  Kind kind() const { return kind_; }
  const std::wstring& name() const { return name_; }

  // A diskette of 1440 KiB, or 16 MiB of another medium; a CD's sectors have 2048 bytes.
  Volume& Insert(Format format, const std::wstring& label = {});
  void Eject();

  DriveDescription description;

 private:
  DiskPlan PlanOfDrive() const;
  void TeachControls(Device& device);
  NTSTATUS ReplyMediaTypes(Control& control) const;

  Machine& pc_;
  const Kind kind_;
  const ULONG number_;
  const std::wstring name_;
  Disk* medium_ = nullptr;
};

// Every machine has it.
class Drives {
 public:
  explicit Drives(Machine& pc);

  // At first a SCSI disk "Quorvidex Test Disk", revision "1.0", with the serial number "SN<number>"
  // as hexadecimal digits of swapped pairs of characters, the way old ATA drivers give it.
  DriveDescription& Describe(const Disk& disk);

  MediaDrive& AddFloppyDrive() { return Add(MediaDrive::Kind::kFloppy); }
  MediaDrive& AddCdDrive() { return Add(MediaDrive::Kind::kCd); }
  // It is announced as a volume only, and does not know its number.
  MediaDrive& AddRamDisk() { return Add(MediaDrive::Kind::kRamDisk); }

  const std::list<MediaDrive>& media_drives() const { return media_drives_; }

 private:
  MediaDrive& Add(MediaDrive::Kind kind);

  Machine& pc_;
  std::map<const Disk*, DriveDescription> descriptions_;
  std::list<MediaDrive> media_drives_;
};

}  // namespace machine
