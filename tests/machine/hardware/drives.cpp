/*
 * Answers the controls by which a program asks a drive what it is, and runs the floppy, CD and RAM
 * drives. One table pairs control codes with functions that turn a DriveDescription into a reply;
 * hard disks reach it through Drives, CD drives through TeachControls. A MediaDrive has one device
 * name for life: Eject puts an EmptyDrive there, Insert replaces that by a disk with one volume,
 * and both teach the new device its controls. The handlers look up medium and description when a
 * control arrives, so later changes show at once.
 */
#include "tests/machine/hardware/drives.h"

#include <algorithm>

#include "base/text.h"
#include "tests/machine/machine.h"
#include "tests/machine/replies.h"
#include "tests/support/test.h"

// It relies on the platform's headers.
#include <ntddscsi.h>

namespace machine {
namespace {

using Kind = MediaDrive::Kind;

constexpr ULONG kQueryVirtualDiskDescription = 0xC0DE0004;
constexpr ULONG kQueryVirtualDiskId = 0xC0DE0014;

NTSTATUS ReplyDescriptor(const DriveDescription& drive, Control& control) {
  const auto query = control.Input<STORAGE_PROPERTY_QUERY>();
  if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery) {
    return STATUS_NOT_SUPPORTED;
  }
  STORAGE_DEVICE_DESCRIPTOR head{};
  // The texts go behind the header, which holds their offsets. With a header of 36 bytes, a vendor
  // of 9 characters starts at 36 and takes 10 bytes with its terminator, so the product starts at
  // 46.
  base::Bytes reply(sizeof head);
  const auto add = [&](const std::string& text) -> DWORD {
    if (text.empty()) return 0;
    base::Append(reply, base::AsBytes(text.c_str(), text.size() + 1));
    return reply.size() - text.size() - 1;
  };
  head.Version = sizeof head;
  head.VendorIdOffset = add(drive.vendor);
  head.ProductIdOffset = add(drive.product);
  head.ProductRevisionOffset = add(drive.revision);
  head.SerialNumberOffset = add(drive.serial);
  head.BusType = drive.bus;
  head.Size = reply.size();
  // The header is stored last, as its offsets and size are known only once the texts are in.
  base::Store(reply, 0, head);
  // The port driver cuts the descriptor to the caller's room and calls that a success: a caller
  // learns the whole size from the header.
  const NTSTATUS status = control.ReplyPartly(reply, sizeof(STORAGE_DESCRIPTOR_HEADER));
  return status == STATUS_BUFFER_OVERFLOW ? STATUS_SUCCESS : status;
}

NTSTATUS ReplyScsiAddress(const DriveDescription& drive, Control& control) {
  if (drive.bus == BusTypeUsb || drive.bus == BusType1394) return STATUS_NOT_SUPPORTED;
  return control.Reply(SCSI_ADDRESS{sizeof(SCSI_ADDRESS), drive.port, drive.path, 0, drive.lun});
}

NTSTATUS PassThroughAta(const DriveDescription& drive, Control& control) {
  if (drive.bus != BusTypeAta && drive.bus != BusTypeAtapi) return STATUS_NOT_SUPPORTED;
  auto request = control.Input<ATA_PASS_THROUGH_EX>();
  if (request.Length != sizeof request) return STATUS_REVISION_MISMATCH;
  // Byte 6 of the task file is the command register. Command 0 without data serves to learn the
  // drive's address; anything else is reported as a problem, yet gets the same reply.
  if (request.DataTransferLength != 0 || request.CurrentTaskFile[6] != 0) {
    ReportProblem(L"an ATA command was sent to a drive");
  }
  request.PathId = drive.path;
  request.Lun = drive.lun;
  return control.Reply(request);
}

NTSTATUS DescribeVirtualDisk(const DriveDescription& drive, Control& control) {
  if (!drive.virtual_disk_id) return STATUS_INVALID_DEVICE_REQUEST;
  base::Bytes reply(12);
  base::Append(reply, base::BytesOf(L"K&V Tambrisol Virtual Disk 2.0"));
  return control.ReplyPartly(reply, 0);
}

NTSTATUS ReplyVirtualDiskId(const DriveDescription& drive, Control& control) {
  if (!drive.virtual_disk_id) return STATUS_INVALID_DEVICE_REQUEST;
  return control.Reply(*drive.virtual_disk_id);
}

// Hard disks and CD drives share this table, so a new entry is answered by both.
constexpr std::pair<ULONG, NTSTATUS (*)(const DriveDescription&, Control&)> kDescriptionControls[] =
    {{IOCTL_STORAGE_QUERY_PROPERTY, ReplyDescriptor},
     {IOCTL_SCSI_GET_ADDRESS, ReplyScsiAddress},
     {IOCTL_ATA_PASS_THROUGH, PassThroughAta},
     {kQueryVirtualDiskDescription, DescribeVirtualDisk},
     {kQueryVirtualDiskId, ReplyVirtualDiskId}};

// "SN0" is padded to "SN0 ", swapped to "NS 0" and spelled as the digits 4E532030. Without the
// pad, the last swap of an odd-length text would move its terminator.
std::string AsAtaSerial(std::string text) {
  if (text.size() % 2 != 0) text += ' ';
  for (size_t i = 0; i < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return test::ToHex(test::AsBytes(text));
}

std::wstring DeviceNameOf(Kind kind, ULONG number) {
  const wchar_t* word = kind == Kind::kFloppy ? L"Floppy"
                        : kind == Kind::kCd   ? L"CdRom"
                                              : L"Ramdisk";
  return base::Format(L"\\Device\\%s%u", word, number);
}

// A drive without a medium opens, and tells what kind of device it is.
class EmptyDrive : public Device {
 public:
  using Device::Device;

  std::shared_ptr<File> Open(OpenRequest& request) override {
    if (!request.path.empty()) throw Refusal{STATUS_NO_MEDIA_IN_DEVICE};
    return std::make_shared<Handle>(shared_from_this(), request);
  }

 private:
  struct Handle : File {
    using File::File;
    NTSTATUS Read(Transfer&, base::MutableByteSpan) override { return STATUS_NO_MEDIA_IN_DEVICE; }
    NTSTATUS Write(Transfer&, base::ByteSpan) override { return STATUS_NO_MEDIA_IN_DEVICE; }
    NTSTATUS QueryVolume(ULONG info_class, Answer& answer) override {
      return info_class == FileFsDeviceInformation ? File::QueryVolume(info_class, answer)
                                                   : STATUS_NO_MEDIA_IN_DEVICE;
    }
  };

  NTSTATUS OtherControl(Control& control) override {
    return control.code == kQueryDeviceName ? ReplyDeviceName(*this, control)
                                            : STATUS_NO_MEDIA_IN_DEVICE;
  }
};

}  // namespace

MediaDrive::MediaDrive(Machine& pc, Kind kind, ULONG number)
    : pc_(pc), kind_(kind), number_(number), name_(DeviceNameOf(kind, number)) {
  if (kind == Kind::kCd) description = {.product = "Test CD-ROM", .bus = BusTypeAtapi};
  // This is also the first set-up: medium_ is still null, so no disk is removed, and the name gets
  // its EmptyDrive.
  Eject();
}

DiskPlan MediaDrive::PlanOfDrive() const {
  DiskPlan plan{.style = Style::kWhole, .size = 16 * base::kMiB, .device_name = name_};
  plan.tracks_per_cylinder = 64;
  plan.sectors_per_track = 32;
  if (kind_ == Kind::kRamDisk) {
    plan.device_type = FILE_DEVICE_VIRTUAL_DISK;
  } else if (kind_ == Kind::kCd) {
    plan.sector_size = 2048;
    plan.device_type = FILE_DEVICE_CD_ROM;
    plan.characteristics = FILE_REMOVABLE_MEDIA | FILE_READ_ONLY_DEVICE;
    plan.media_type = RemovableMedia;
  } else {
    // 1440 KiB are 80 cylinders of 2 tracks with 18 sectors of 512 bytes, so size and geometry
    // must change together.
    plan.size = 1440 * base::kKiB;
    plan.characteristics = FILE_REMOVABLE_MEDIA | FILE_FLOPPY_DISKETTE;
    plan.media_type = F3_1Pt44_512;
    plan.tracks_per_cylinder = 2;
    plan.sectors_per_track = 18;
  }
  return plan;
}

Volume& MediaDrive::Insert(Format format, const std::wstring& label) {
  const Exclusive exclusive;
  // Eject takes Exclusive again while this function holds it, so the lock must admit its owner a
  // second time.
  Eject();
  // Eject has just put an EmptyDrive under this name. The new disk's plan carries the same name,
  // so it must be free first.
  pc_.names().Remove(name_);
  DiskPlan plan = PlanOfDrive();
  plan.partitions = {{.format = format, .size = plan.size, .label = label}};
  // Floppy 0 gets A, floppy 1 gets B; the other kinds are given no letter here.
  if (kind_ == Kind::kFloppy) plan.partitions[0].letter = static_cast<wchar_t>(L'A' + number_);
  medium_ = &pc_.AddDisk(plan);
  TeachControls(medium_->volume(0));
  return medium_->volume(0);
}

void MediaDrive::Eject() {
  const Exclusive exclusive;
  // medium_ is cleared before the disk goes, so a control handled during the removal already finds
  // no medium.
  if (medium_ != nullptr) pc_.RemoveDisk(*std::exchange(medium_, nullptr));
  const auto empty = std::make_shared<EmptyDrive>(name_);
  empty->device_type = PlanOfDrive().device_type;
  empty->characteristics = PlanOfDrive().characteristics;
  TeachControls(*empty);
  pc_.names().Remove(name_);
  pc_.names().AddDevice(empty);
}

// Only the CD driver is a driver of the storage class, with the newer controls of one.
void MediaDrive::TeachControls(Device& device) {
  // The handlers capture this, so the MediaDrive must stay at its address as long as a device can
  // call them.
  const auto check = [this](Control&) {
    return medium_ ? STATUS_SUCCESS : STATUS_NO_MEDIA_IN_DEVICE;
  };
  device.OnControl(IOCTL_STORAGE_CHECK_VERIFY, check);
  device.OnControl(IOCTL_STORAGE_GET_MEDIA_TYPES, [this](Control& control) {
    return medium_ ? control.Reply(medium_->Geometry()) : STATUS_NO_MEDIA_IN_DEVICE;
  });
  if (kind_ != Kind::kCd) {
    // Refusing these codes keeps an empty drive from falling back to OtherControl, whose
    // STATUS_NO_MEDIA_IN_DEVICE would suggest that the driver knows them.
    for (const ULONG code : {IOCTL_STORAGE_CHECK_VERIFY2, IOCTL_STORAGE_GET_MEDIA_TYPES_EX,
                             IOCTL_STORAGE_GET_DEVICE_NUMBER, IOCTL_STORAGE_QUERY_PROPERTY,
                             IOCTL_DISK_GET_PARTITION_INFO}) {
      device.RefuseControl(code);
    }
    return;
  }

  device.OnControl(IOCTL_STORAGE_CHECK_VERIFY2, check);
  device.OnControl(IOCTL_STORAGE_GET_MEDIA_TYPES_EX,
                   [this](Control& control) { return ReplyMediaTypes(control); });
  // The partition number ~0, that is -1, marks a device that cannot be partitioned.
  device.OnControl(IOCTL_STORAGE_GET_DEVICE_NUMBER, [this](Control& control) {
    return control.Reply(STORAGE_DEVICE_NUMBER{FILE_DEVICE_CD_ROM, number_, ~DWORD{0}});
  });
  for (const auto& [code, answer] : kDescriptionControls) {
    device.OnControl(code,
                     [this, answer](Control& control) { return answer(description, control); });
  }
}

// The structure has room for one media entry, which is all that is sent. Without a medium the
// geometry stays zero and MEDIA_CURRENTLY_MOUNTED is left out, but the control is still answered.
NTSTATUS MediaDrive::ReplyMediaTypes(Control& control) const {
  GET_MEDIA_TYPES reply{};
  reply.DeviceType = FILE_DEVICE_CD_ROM;
  reply.MediaInfoCount = 1;
  auto& info = reply.MediaInfo[0].DeviceSpecific.RemovableDiskInfo;
  info.MediaType = CD_ROM;
  info.NumberMediaSides = 1;
  info.MediaCharacteristics = MEDIA_READ_ONLY;
  if (medium_ != nullptr) {
    const DISK_GEOMETRY geometry = medium_->Geometry();
    info.Cylinders = geometry.Cylinders;
    info.TracksPerCylinder = geometry.TracksPerCylinder;
    info.SectorsPerTrack = geometry.SectorsPerTrack;
    info.BytesPerSector = geometry.BytesPerSector;
    info.MediaCharacteristics |= MEDIA_CURRENTLY_MOUNTED;
  }
  return control.Reply(reply);
}

Drives::Drives(Machine& pc) : pc_(pc) {
  for (const auto& [code, answer] : kDescriptionControls) {
    pc.OnDiskControl(code, [this, answer](Disk& disk, Control& control) {
      return answer(Describe(disk), control);
    });
  }
}

DriveDescription& Drives::Describe(const Disk& disk) {
  const Exclusive exclusive;
  const DriveDescription usual{"Quorvidex", "Test Disk", "1.0",
                               AsAtaSerial("SN" + std::to_string(disk.number()))};
  // An existing entry is left alone, so a test's changes last, and references into a std::map stay
  // valid as further disks are added.
  return descriptions_.try_emplace(&disk, usual).first->second;
}

MediaDrive& Drives::Add(Kind kind) {
  const Exclusive exclusive;
  // The count is taken before the new drive joins the list, so each kind is numbered from 0: with
  // two floppy drives and one CD drive, the next CD drive gets 1. A std::list does not move its
  // elements, as the handlers of TeachControls require.
  return media_drives_.emplace_back(pc_, kind,
                                    std::ranges::count(media_drives_, kind, &MediaDrive::kind));
}

}  // namespace machine
