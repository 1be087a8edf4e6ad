/*
 * Answers the mount manager's control codes from the machine's own volumes. The constructor ties
 * each code to a handler; a handler reads names out of the input through NameAt, finds volumes by
 * VolumeNamed or SelectPoints, and replies or sets a letter. No table of points is kept: they are
 * worked out afresh from the volumes at each query, so letters set elsewhere show at once. Input
 * that is malformed or names no volume ends a handler early with a thrown Refusal that carries the
 * status.
 */
#include "tests/machine/system/mount_manager.h"

#include <cstddef>

#include "base/text.h"
#include "tests/machine/machine.h"
#include "tests/machine/replies.h"
#include "tests/machine/services/dynamic_disks.h"

// It relies on the platform's headers.
#include <ddk/mountmgr.h>

namespace machine {
namespace {

constexpr std::wstring_view kLetterPrefix = L"\\DosDevices\\";

// Offsets count from the start of the input and come from the caller, so they are checked before
// the span is cut. A length of 0 gives an empty span, which SelectPoints takes as no filter.
base::ByteSpan InputAt(const Control& control, size_t offset, size_t length) {
  if (!base::Fits(offset, length, control.input.size())) throw Refusal{STATUS_INVALID_PARAMETER};
  return control.input.subspan(offset, length);
}

// Offset and length are in bytes, so both must be even to hold whole UTF-16 units.
std::wstring NameAt(const Control& control, size_t offset, size_t length) {
  if (offset % 2 != 0 || length % 2 != 0) throw Refusal{STATUS_INVALID_PARAMETER};
  return base::ByteReader{InputAt(control, offset, length)}.ReadText(length);
}

std::wstring TargetName(const Control& control) {
  // The name follows the USHORT that holds its length in bytes, hence the offset of 2.
  return NameAt(control, sizeof(USHORT), control.Input<MOUNTMGR_TARGET_NAME>().DeviceNameLength);
}

// The upper-case letter of \DosDevices\X:, or 0.
wchar_t LetterOfPoint(std::wstring_view name) {
  if (!name.starts_with(kLetterPrefix)) return 0;
  name.remove_prefix(kLetterPrefix.size());
  // "\DosDevices\C:" gives C, while "\DosDevices\c:" and "\DosDevices\C:\" give 0, because case
  // and length must match exactly.
  return name.size() == 2 && name[0] >= L'A' && name[0] <= L'Z' && name[1] == L':' ? name[0] : 0;
}

// Bit 0 of the mask is A:, so D: is bit 3. The letter must lie between A and Z, or the shift is
// meaningless.
bool IsTaken(wchar_t letter) { return (GetLogicalDrives() >> (letter - L'A') & 1) != 0; }

// Whether the manager lists it: a basic volume that is present, or a dynamic one that runs.
bool IsListed(const VolumeDevice& volume) {
  if (const auto* basic = dynamic_cast<const Volume*>(&volume)) return basic->present();
  const auto* dynamic = dynamic_cast<const DynamicVolume*>(&volume);
  return dynamic != nullptr && dynamic->IsRunning();
}

}  // namespace

MountManager::MountManager(Machine& pc) : pc_(pc) {
  // This one is registered before the version check, so Windows NT 4.0 answers it too, though it
  // gets no mount manager device. The handlers below capture this, so the object must stay where
  // it is for as long as the device can be called.
  pc.OnVolumeControl(kQueryDeviceName, ReplyDeviceName);
  if (!pc.version().AtLeast(Windows::k2000)) return;

  const auto device = std::make_shared<Device>(L"\\Device\\MountPointManager");
  device->OnControl(IOCTL_MOUNTMGR_QUERY_POINTS, [this](Control& control) {
    return ReplyPoints(control, SelectPoints(control));
  });
  device->OnControl(IOCTL_MOUNTMGR_CREATE_POINT,
                    [this](Control& control) { return CreatePoint(control); });
  device->OnControl(IOCTL_MOUNTMGR_DELETE_POINTS,
                    [this](Control& control) { return DeletePoints(control); });
  device->OnControl(IOCTL_MOUNTMGR_NEXT_DRIVE_LETTER,
                    [this](Control& control) { return NextDriveLetter(control); });
  device->OnControl(IOCTL_MOUNTMGR_VOLUME_MOUNT_POINT_CREATED,
                    [this](Control& control) { return NoteMountPoint(control, L"created "); });
  device->OnControl(IOCTL_MOUNTMGR_VOLUME_MOUNT_POINT_DELETED,
                    [this](Control& control) { return NoteMountPoint(control, L"deleted "); });
  device->OnControl(IOCTL_MOUNTMGR_CHECK_UNPROCESSED_VOLUMES,
                    [](Control&) { return STATUS_SUCCESS; });
  device->OnControl(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, [this](Control& control) {
    // The name is resolved first, so an unknown one throws and leaves no notification. What is
    // noted is the volume's own device name, even if a link to it was sent.
    notifications.push_back(L"arrived " + VolumeNamed(TargetName(control)).name());
    return STATUS_SUCCESS;
  });
  pc.names().AddDevice(device);
}

base::Bytes MountManager::UniqueId(const VolumeDevice& volume) {
  const auto* const basic = dynamic_cast<const Volume*>(&volume);
  base::Bytes id;
  // A null basic means a dynamic volume, and testing it first keeps disk() from being called on
  // null. The prefix is 8 bytes without its terminator, so with the 16 of the GUID the id has 24.
  if (basic == nullptr || basic->disk().table().style == PARTITION_STYLE_GPT) {
    base::Append(id, base::AsBytes("DMIO:ID:", 8));
    base::Append(id, base::BytesOf(basic ? basic->partition().Gpt.PartitionId : volume.guid()));
  } else if (basic->disk().table().style == PARTITION_STYLE_MBR) {
    base::Append(id, base::BytesOf(basic->disk().table().mbr.Signature));
    base::Append(id, base::BytesOf(basic->offset()));
  } else {
    // A disk with neither table has no signature or GUID to offer, so the device name serves as
    // the id.
    base::Append(id, BytesOfText(volume.name()));
  }
  return id;
}

std::vector<VolumeDevice*> MountManager::Volumes() const {
  const std::vector<Volume*> basic = pc_.volumes();
  std::vector<VolumeDevice*> volumes{basic.begin(), basic.end()};
  for (DynamicVolume* const volume : pc_.Equipment<DynamicDisks>().volumes()) {
    if (volume->IsRunning()) volumes.push_back(volume);
  }
  return volumes;
}

// The manager opens the name as a device, so it may be any link to one.
VolumeDevice& MountManager::VolumeNamed(const std::wstring& name) const {
  // Win32 forms such as \\?\Volume{...} are not names in the NT namespace, where a name starts
  // with a single backslash.
  if (name.starts_with(L"\\\\")) throw Refusal{STATUS_OBJECT_NAME_INVALID};
  const Names::Resolved resolved = pc_.names().Resolve(name);
  auto* const volume = dynamic_cast<VolumeDevice*>(resolved.device.get());
  if (volume == nullptr) throw Refusal{STATUS_OBJECT_NAME_NOT_FOUND};
  // A rest of the path means that the name leads to something on the volume, not to the volume
  // itself.
  if (!resolved.path.empty()) throw Refusal{STATUS_FILE_IS_A_DIRECTORY};
  return *volume;
}

// The volumes that a filter may match: the one that its device or its link names, or else all. So a
// query for one volume costs the same however many the machine has.
std::vector<VolumeDevice*> MountManager::Candidates(const std::wstring& device,
                                                    const std::wstring& link) const {
  if (device.empty() && link.empty()) return Volumes();
  VolumeDevice* named = nullptr;
  // A bad device name throws, but a link that leads to no volume just yields no candidates, which
  // SelectPoints then reports as not found. If both are given, the device picks the volume and
  // SelectPoints still compares the link.
  if (!device.empty()) {
    named = &VolumeNamed(device);
  } else if (!link.starts_with(L"\\\\")) {
    const Names::Resolved resolved = pc_.names().Resolve(link);
    named = resolved.path.empty() ? dynamic_cast<VolumeDevice*>(resolved.device.get()) : nullptr;
  }
  if (named == nullptr || !IsListed(*named)) return {};
  return {named};
}

std::vector<MountManager::Point> MountManager::SelectPoints(const Control& control) const {
  const auto filter = control.Input<MOUNTMGR_MOUNT_POINT>();
  const auto link = NameAt(control, filter.SymbolicLinkNameOffset, filter.SymbolicLinkNameLength);
  const auto device = NameAt(control, filter.DeviceNameOffset, filter.DeviceNameLength);
  const auto id = InputAt(control, filter.UniqueIdOffset, filter.UniqueIdLength);

  std::vector<Point> points;
  for (VolumeDevice* const volume : Candidates(device, link)) {
    if (!id.empty() && !std::ranges::equal(id, UniqueId(*volume))) continue;
    if (volume->letter() != 0) {
      points.push_back({volume, std::wstring{kLetterPrefix} + volume->letter() + L':'});
    }
    points.push_back({volume, L"\\??\\" + volume->GuidName()});
  }
  // Without a link an empty list is a valid answer; with one, finding nothing is an error.
  if (link.empty()) return points;
  std::erase_if(points,
                [&](const Point& point) { return !base::EqualsIgnoreCase(point.name, link); });
  if (points.empty()) throw Refusal{STATUS_OBJECT_NAME_NOT_FOUND};
  return points;
}

NTSTATUS MountManager::ReplyPoints(Control& control, const std::vector<Point>& points) {
  if (control.output.size() < sizeof(MOUNTMGR_MOUNT_POINTS)) return STATUS_INVALID_PARAMETER;
  // The reply is a head, an array of entries, then the names and ids they refer to. The array gets
  // its full size up front, so that what is appended lands behind it: with two points the head
  // takes 8 bytes and the entries 24 each, so the first name is at 56.
  size_t slot = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints);
  base::Bytes reply(slot + points.size() * sizeof(MOUNTMGR_MOUNT_POINT));
  const auto add = [&](base::ByteSpan bytes, ULONG& offset, USHORT& length) {
    offset = reply.size();
    length = static_cast<USHORT>(bytes.size());
    base::Append(reply, bytes);
  };
  for (const Point& point : points) {
    // Filled as a local and stored by position afterwards, because each append may move the memory
    // of the reply.
    MOUNTMGR_MOUNT_POINT entry{};
    add(BytesOfText(point.name), entry.SymbolicLinkNameOffset, entry.SymbolicLinkNameLength);
    add(UniqueId(*point.volume), entry.UniqueIdOffset, entry.UniqueIdLength);
    add(BytesOfText(point.volume->name()), entry.DeviceNameOffset, entry.DeviceNameLength);
    base::Store(reply, slot, entry);
    slot += sizeof entry;
  }
  const ULONG head[] = {reply.size(), points.size()};
  base::Store(reply, 0, head);
  if (reply.size() <= control.output.size()) return control.ReplyBytes(reply);
  // Only the head fits for sure. Its size field holds the size of the whole reply, so the caller
  // can come back with a large enough buffer.
  control.Reply(head);
  return STATUS_BUFFER_OVERFLOW;
}

NTSTATUS MountManager::CreatePoint(Control& control) {
  const auto input = control.Input<MOUNTMGR_CREATE_POINT_INPUT>();
  const wchar_t letter =
      LetterOfPoint(NameAt(control, input.SymbolicLinkNameOffset, input.SymbolicLinkNameLength));
  VolumeDevice& volume =
      VolumeNamed(NameAt(control, input.DeviceNameOffset, input.DeviceNameLength));
  // LetterOfPoint gives 0 for anything but a drive letter, so no other kind of point can be
  // created. A volume holds one letter at most, and the old one must be deleted before a new one
  // is set.
  if (letter == 0 || volume.letter() != 0) return STATUS_INVALID_PARAMETER;
  if (IsTaken(letter)) return STATUS_OBJECT_NAME_COLLISION;
  volume.SetLetter(letter);
  return STATUS_SUCCESS;
}

NTSTATUS MountManager::DeletePoints(Control& control) {
  const std::vector<Point> points = SelectPoints(control);
  // The reply must come before the change: it lists the points as they were, and if it fails, the
  // letters are still there.
  RETURN_IF_FAILED(ReplyPoints(control, points));
  for (const Point& point : points) {
    // A filter on "\DosDevices\D:" selects that point alone, so nothing is reported. One on the
    // device also selects the GUID name, and that is reported as a problem.
    if (LetterOfPoint(point.name) == 0) ReportProblem(L"deleted the volume name " + point.name);
    point.volume->SetLetter(0);
  }
  return STATUS_SUCCESS;
}

NTSTATUS MountManager::NextDriveLetter(Control& control) {
  MOUNTMGR_DRIVE_LETTER_INFORMATION reply{};
  if (control.output.size() < sizeof reply) return STATUS_INVALID_PARAMETER;
  VolumeDevice& volume = VolumeNamed(TargetName(control));
  // The loop ends as soon as the volume has a letter. With D: taken and E: free, it skips D, sets
  // E and replies TRUE. A volume that had a letter already never enters the loop and gets FALSE
  // with that letter; if all are taken, the reply is FALSE and 0.
  for (wchar_t letter = L'D'; letter <= L'Z' && volume.letter() == 0; ++letter) {
    if (IsTaken(letter)) continue;
    volume.SetLetter(letter);
    reply.DriveLetterWasAssigned = TRUE;
  }
  reply.CurrentDriveLetter = static_cast<UCHAR>(volume.letter());
  return control.Reply(reply);
}

NTSTATUS MountManager::NoteMountPoint(Control& control, const std::wstring& what) {
  const auto input = control.Input<MOUNTMGR_VOLUME_MOUNT_POINT>();
  const auto folder = NameAt(control, input.SourceVolumeNameOffset, input.SourceVolumeNameLength);
  const auto volume = NameAt(control, input.TargetVolumeNameOffset, input.TargetVolumeNameLength);
  // Called only for its check: it throws unless the target names a volume, so nothing is noted for
  // a wrong one.
  VolumeNamed(volume);
  notifications.push_back(what + folder + L' ' + volume);
  return STATUS_SUCCESS;
}

}  // namespace machine
