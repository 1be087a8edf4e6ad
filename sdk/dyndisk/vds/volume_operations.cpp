// The handler's operations on volumes.
#include <algorithm>

#include "base/arithmetic.h"
#include "sdk/dyndisk/vds/async_call.h"
#include "sdk/dyndisk/vds/errors.h"
#include "sdk/dyndisk/vds/handler.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/native/system_object.h"

namespace storage {
namespace {

using namespace vds;

constexpr ULONG kStripeSize = 64 * base::kKiB;

NTSTATUS UnknownObject(int line = __builtin_LINE()) {
  kErrors.InvalidParameter(line);
  return STATUS_UNSUCCESSFUL;
}

bool IsDynamic(const CDrive* drive) { return drive && drive->kind == DriveKind::kDynamic; }

// Whether there are drives, and a volume of this size spans a cylinder of each.
bool SpansCylinders(const DriveSelection& drives, uint64_t size) {
  return !drives.empty() && std::ranges::all_of(drives, [&](const CDrive* drive) {
    return drive && size >= drive->GetBytesPerCylinder();
  });
}

SpannedDiskList EqualShares(const DriveSelection& drives, uint64_t share) {
  SpannedDiskList entries;
  for (CDrive* const drive : drives) entries.push_back({drive, share});
  return entries;
}

VDS_INPUT_DISK Member(const Disk& disk, uint64_t size) {
  return {.diskId = disk.id, .ullSize = size, .plexId = {}, .memberIdx = 0};
}

uint64_t FreeBytes(IVdsDisk& disk) {
  uint64_t sum = 0;
  for (const VDS_DISK_EXTENT& extent : ExtentsOf(disk)) {
    if (extent.type == VDS_DET_FREE) sum += extent.ullSize;
  }
  return sum;
}

// What the service has named of a new volume. Zero where it has not.
struct Created {
  GUID id{};
  uint64_t size = 0;
};

Created Describe(const ComPtr<IVdsVolume>& volume) {
  if (!volume) return {};
  const auto properties = PropertiesOf(*volume);
  return properties ? Created{properties->id, properties->ullSize} : Created{};
}

NTSTATUS CreateVolume(IVdsPack& pack, VDS_VOLUME_TYPE type, std::vector<VDS_INPUT_DISK> members,
                      Created* created) {
  const ULONG stripe_size = type == VDS_VT_STRIPE || type == VDS_VT_PARITY ? kStripeSize : 0;
  AsyncCall call;
  RETURN_IF_FAILED(call.Finish(
      pack.CreateVolume(type, members.data(), std::ssize(members), stripe_size, call.put())));
  *created = Describe(call.NewVolume());
  return STATUS_SUCCESS;
}

GUID LastPlexOf(IVdsVolume& volume) {
  GUID id{};
  for (const auto& plex : List<IVdsVolumePlex>(volume, &IVdsVolume::QueryPlexes)) {
    if (const auto properties = PropertiesOf(*plex)) id = properties->id;
  }
  return id;
}

NTSTATUS Resize(IVdsVolume& volume, int64_t change, std::vector<VDS_INPUT_DISK> members) {
  const GUID plex = LastPlexOf(volume);
  for (VDS_INPUT_DISK& member : members) member.plexId = plex;

  if (change == 0) return CheckCall(E_UNEXPECTED);
  AsyncCall call;
  if (change < 0) return call.Finish(volume.Shrink(-static_cast<uint64_t>(change), call.put()));
  return call.Finish(volume.Extend(members.data(), std::ssize(members), call.put()));
}

// What was made for a mirror that could not be added goes again. The failure that matters is the
// one before, so this one is not recorded.
void DeleteHalf(IVdsService& service, const GUID& id) {
  ComPtr<IVdsVolume> half;
  if (SUCCEEDED(FetchObject(service, id, VDS_OT_VOLUME, &half))) half->Delete(/*force=*/TRUE);
}

// The service names a volume by a Win32 path; the mount manager wants an NT path.
void GiveLetter(IVdsVolume& volume, wchar_t letter) {
  const auto properties = PropertiesOf(volume);
  if (!NT_SUCCESS(CheckCall(properties.result()))) return;
  basement::CUString name = NameOf(*properties);
  CDynamicDiskHandler::GetCanonicalDiskName(&name);
  windows_system::AssignDriveLetter(name, 0, letter);
}

}  // namespace

uint64_t AlignVolumeSize(uint64_t size, const CDrive* drive, IVdsDisk* disk) {
  uint64_t aligned = size;
  const uint64_t unit = GetDriveAlignment(drive, AlignmentKind::kPartition);
  if (unit != 0 && (size % unit != 0 || windows_system::CNativeSystemObject{}.IsVista())) {
    // A size that would wrap around stays as it is.
    aligned = std::max(size, base::RoundDown(size, unit) + unit);
  }
  const uint64_t free = disk ? FreeBytes(*disk) : 0;
  return free != 0 && free < aligned ? std::min(size, free) : aligned;
}

NTSTATUS CVDSDynDiskHandler::FindMembers(const SpannedDiskList& entries, Members* members) {
  if (!std::ranges::all_of(entries, IsDynamic, &SpannedDiskEntry::drive)) {
    return kErrors.InvalidParameter();
  }
  for (const auto& [drive, size] : entries) {
    const auto disk = FindDiskInPack(*drive);
    if (!disk) return STATUS_UNSUCCESSFUL;
    members->disks.push_back(Member(*disk, size));
    members->pack = disk->pack.object;
  }
  return STATUS_SUCCESS;
}

// The service gets the members in reverse order.
NTSTATUS CVDSDynDiskHandler::CreateOn(const SpannedDiskList& entries, VDS_VOLUME_TYPE type) {
  if (entries.empty()) return kErrors.InvalidParameter();
  Members members;
  RETURN_IF_FAILED(FindMembers(entries, &members));
  std::ranges::reverse(members.disks);
  return Create(*members.pack, type, members.disks);
}

NTSTATUS CVDSDynDiskHandler::Create(IVdsPack& pack, VDS_VOLUME_TYPE type,
                                    const std::vector<VDS_INPUT_DISK>& members) {
  const auto create = [&](GUID* rebuilt) {
    Created created;
    RETURN_IF_FAILED(CreateVolume(pack, type, members, &created));
    SetCreatedSize(created.size);
    if (rebuilt) *rebuilt = created.id;
    return STATUS_SUCCESS;
  };
  if (type == VDS_VT_MIRROR || type == VDS_VT_PARITY) return WithRebuild(create);
  return create(nullptr);
}

NTSTATUS CVDSDynDiskHandler::CreateSimpleVolume(CDrive* drive, uint64_t size) {
  if (!drive) return kErrors.InvalidParameter();
  return WithService([&] {
    const auto disk = FindDiskInPack(*drive);
    if (!disk) return STATUS_UNSUCCESSFUL;
    return Create(*disk->pack.object, VDS_VT_SIMPLE,
                  {Member(*disk, AlignVolumeSize(size, drive, disk->object.get()))});
  });
}

NTSTATUS CVDSDynDiskHandler::CreateStripedVolume(const DriveSelection& drives, uint64_t size) {
  return WithService([&] {
    if (!SpansCylinders(drives, size)) return kErrors.InvalidParameter();
    const uint64_t share = AlignVolumeSize(size, drives.front(), nullptr) / drives.size();
    return CreateOn(EqualShares(drives, share), VDS_VT_STRIPE);
  });
}

NTSTATUS CVDSDynDiskHandler::CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size) {
  if (!first || !second) return kErrors.InvalidParameter();
  return WithService([&] {
    const auto one = FindDiskInPack(*first);
    const auto other = one ? FindDisk(*second) : std::nullopt;
    if (!one || !other) return STATUS_UNSUCCESSFUL;
    const uint64_t half = std::min(AlignVolumeSize(size, first, one->object.get()),
                                   AlignVolumeSize(size, second, other->object.get()));
    return Create(*one->pack.object, VDS_VT_MIRROR, {Member(*one, half), Member(*other, half)});
  });
}

NTSTATUS CVDSDynDiskHandler::CreateSpannedVolume(const SpannedDiskList& disks, uint64_t) {
  return WithService([&] { return CreateOn(disks, VDS_VT_SPAN); });
}

NTSTATUS CVDSDynDiskHandler::CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                                               uint64_t volume_size) {
  return WithService([&] {
    if (!SpansCylinders(drives, volume_size)) return kErrors.InvalidParameter();
    const uint64_t share = AlignVolumeSize(size_per_disk, drives.front(), nullptr);
    return CreateOn(EqualShares(drives, share), VDS_VT_PARITY);
  });
}

// Hands the service's volume to the operation.
NTSTATUS CVDSDynDiskHandler::OnVolume(const CVolume& volume, const VolumeOperation& operation) {
  const auto id = FindVolumeObject(*service_, volume);
  if (!id) return UnknownObject();
  ComPtr<IVdsVolume> object;
  RETURN_IF_FAILED(CheckCall(FetchObject(*service_, *id, VDS_OT_VOLUME, &object)));
  return operation(*object);
}

NTSTATUS CVDSDynDiskHandler::ChangeVolume(const CVolume* volume, const VolumeOperation& change) {
  if (!volume) return kErrors.InvalidParameter();
  return WithService([&] { return OnVolume(*volume, change); });
}

// The second half begins as a simple volume, which the first one then takes over.
NTSTATUS CVDSDynDiskHandler::AddMirror(CVolume* volume, CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  return ChangeVolume(volume, [&](IVdsVolume& original) {
    const auto disk = FindDiskInPack(*drive);
    if (!disk) return STATUS_UNSUCCESSFUL;
    const auto properties = PropertiesOf(original);
    RETURN_IF_FAILED(CheckCall(properties.result()));

    Created half;
    RETURN_IF_FAILED(CreateVolume(*disk->pack.object, VDS_VT_SIMPLE,
                                  {Member(*disk, properties->ullSize)}, &half));
    if (half.id == GUID{}) return CheckCall(E_UNEXPECTED);
    const NTSTATUS added = WithRebuild([&](GUID* rebuilt) {
      AsyncCall call;
      RETURN_IF_FAILED(call.Finish(original.AddPlex(half.id, call.put())));
      *rebuilt = properties->id;
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(added)) DeleteHalf(*service_, half.id);
    return added;
  });
}

// Takes the half that lies on the drive from a mirror. A volume that comes of it gets the letter.
NTSTATUS CVDSDynDiskHandler::TakePlex(const CVolume* volume, const CDrive* drive, PlexMethod take,
                                      wchar_t letter) {
  if (!drive) return kErrors.InvalidParameter();
  return ChangeVolume(volume, [&](IVdsVolume& mirror) {
    const auto disk = FindDisk(*drive);
    if (!disk) return STATUS_UNSUCCESSFUL;
    const Extents extents = ExtentsOf(mirror);
    const auto extent = std::ranges::find(extents, disk->id, &VDS_DISK_EXTENT::diskId);
    if (extent == extents.end()) {
      return FAILED(extents.result) ? CheckCall(extents.result) : UnknownObject();
    }

    // The service reports the change of plexes as a change of the volume, and rebuilds nothing.
    AsyncCall call;
    RETURN_IF_FAILED(call.Finish((mirror.*take)(extent->plexId, call.put())));
    if (const auto split_off = call.NewVolume(); split_off && letter != 0) {
      GiveLetter(*split_off, letter);
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS CVDSDynDiskHandler::RemoveMirror(CVolume* volume, CDrive* drive) {
  return TakePlex(volume, drive, &IVdsVolume::RemovePlex, 0);
}

NTSTATUS CVDSDynDiskHandler::BreakMirror(CVolume* volume, CDrive* drive, wchar_t letter) {
  return TakePlex(volume, drive, &IVdsVolume::BreakPlex, letter);
}

NTSTATUS CVDSDynDiskHandler::DeleteVolume(CVolume* volume) {
  return ChangeVolume(volume, [&](IVdsVolume& object) {
    RETURN_IF_FAILED(CheckCall(object.Delete(/*force=*/TRUE)));
    WaitUntilReady();
    return STATUS_SUCCESS;
  });
}

NTSTATUS CVDSDynDiskHandler::ResizeVolume(CVolume* volume, int64_t change,
                                          const SpannedDiskList* disks) {
  if (!volume) return kErrors.InvalidParameter();
  return WithService([&] {
    Members members;
    if (disks) RETURN_IF_FAILED(FindMembers(*disks, &members));
    return OnVolume(*volume,
                    [&](IVdsVolume& object) { return Resize(object, change, members.disks); });
  });
}

NTSTATUS CVDSDynDiskHandler::VolumeClientOnlyOperation(CVolume*) {
  return kErrors.SystemCall(STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CVDSDynDiskHandler::AssignDriveLetter(CVolume* volume, wchar_t letter) {
  if (!volume || !IsDriveLetter(letter)) return kErrors.InvalidParameter();
  return InScope([&] {
    return windows_system::AssignDriveLetter(volume->name, volume->drive_letter, letter);
  });
}

}  // namespace storage
