// The handler's operations on disks.
#include "sdk/dyndisk/vds/async_call.h"
#include "sdk/dyndisk/vds/errors.h"
#include "sdk/dyndisk/vds/handler.h"

namespace storage {

using namespace vds;

// Hands the service's disk and its properties to the operation.
NTSTATUS CVDSDynDiskHandler::OnDisk(const CDrive& drive, const DiskOperation& operation) {
  const auto found = FindDisk(drive);
  if (!found) return STATUS_INVALID_PARAMETER;
  ComPtr<IVdsDisk> disk;
  RETURN_IF_FAILED(CheckCall(FetchObject(*service_, found->id, VDS_OT_DISK, &disk)));
  const auto properties = PropertiesOf(*disk);
  RETURN_IF_FAILED(CheckCall(properties.result()));
  return operation(*disk, *properties);
}

NTSTATUS CVDSDynDiskHandler::GetDiskStatus(CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  // Called for every disk of an enumeration, which refreshes the service once, at its end.
  return WithService(
      [&] {
        return OnDisk(*drive, [&](IVdsDisk&, const VDS_DISK_PROP& properties) {
          drive->flags.Clear(DriveFlag::kOnline | DriveFlag::kOffline);
          drive->flags.Set(StateFlags(properties.status));
          return STATUS_SUCCESS;
        });
      },
      /*refresh=*/false);
}

NTSTATUS CVDSDynDiskHandler::ChangeDisk(const CDrive* drive, const DiskOperation& change) {
  if (!drive) return kErrors.InvalidParameter();
  return WithService([&] {
    RefreshService();
    return OnDisk(*drive, change);
  });
}

NTSTATUS CVDSDynDiskHandler::ChangeReadOnly(const CDrive* drive, bool read_only) {
  return ChangeDisk(drive, [&](IVdsDisk& disk, const VDS_DISK_PROP& properties) {
    if (((properties.ulFlags & VDS_DF_READ_ONLY) != 0) == read_only) return STATUS_SUCCESS;
    RETURN_IF_FAILED(
        CheckCall(read_only ? disk.SetFlags(VDS_DF_READ_ONLY) : disk.ClearFlags(VDS_DF_READ_ONLY)));
    Settle();
    return STATUS_SUCCESS;
  });
}

NTSTATUS CVDSDynDiskHandler::SetReadOnly(CDrive* drive) { return ChangeReadOnly(drive, true); }

NTSTATUS CVDSDynDiskHandler::ClearReadOnly(CDrive* drive) { return ChangeReadOnly(drive, false); }

NTSTATUS CVDSDynDiskHandler::SetOnline(CDrive* drive) {
  return ChangeDisk(drive, [&](IVdsDisk& disk, const VDS_DISK_PROP& properties) {
    if (properties.status == VDS_DS_ONLINE) return STATUS_SUCCESS;
    const auto san_disk = As<IVdsDisk2>(&disk);
    RETURN_IF_FAILED(CheckCall(san_disk ? san_disk->SetSANMode(TRUE) : E_NOINTERFACE));
    Settle();
    return STATUS_SUCCESS;
  });
}

// A disk is converted or imported by moving it into a pack of the provider that is to manage it.
NTSTATUS CVDSDynDiskHandler::Migrate(IVdsPack& source, std::vector<GUID> disks, bool to_dynamic) {
  const auto provider = FindProvider(*service_, to_dynamic);
  const auto target = provider ? FindTargetPack(*provider) : std::nullopt;
  if (!target) return CheckCall(E_FAIL);

  std::vector<HRESULT> results(disks.size(), S_OK);
  BOOL reboot_needed = FALSE;
  RETURN_IF_FAILED(
      CheckCall(source.MigrateDisks(disks.data(), std::ssize(disks), target->id, /*force=*/TRUE,
                                    /*query_only=*/FALSE, results.data(), &reboot_needed)));
  // The call may succeed although a disk has stayed behind.
  for (const HRESULT result : results) RETURN_IF_FAILED(CheckCall(result));
  Settle();
  return STATUS_SUCCESS;
}

NTSTATUS CVDSDynDiskHandler::Convert(const CDrive* drive, bool to_dynamic) {
  if (!drive) return kErrors.InvalidParameter();
  return WithService([&] {
    RefreshService();
    if (drive->kind > DriveKind::kDynamic) return kErrors.InvalidParameter();
    if ((drive->kind == DriveKind::kDynamic) == to_dynamic) return STATUS_SUCCESS;
    const auto disk = FindDiskInPack(*drive);
    return disk ? Migrate(*disk->pack.object, {disk->id}, to_dynamic) : STATUS_INVALID_PARAMETER;
  });
}

NTSTATUS CVDSDynDiskHandler::ConvertToDynamic(CDrive* drive) {
  return Convert(drive, /*to_dynamic=*/true);
}

NTSTATUS CVDSDynDiskHandler::ConvertToBasic(CDrive* drive) {
  return Convert(drive, /*to_dynamic=*/false);
}

NTSTATUS CVDSDynDiskHandler::ImportForeignDisks(const DriveSelection& drives) {
  if (drives.empty()) return kErrors.InvalidParameter();
  return WithService([&] {
    RefreshService();
    std::vector<GUID> ids;
    ComPtr<IVdsPack> source;
    for (const CDrive* const drive : drives) {
      if (!drive || drive->kind != DriveKind::kDynamic || !drive->flags.Has(DriveFlag::kForeign)) {
        return kErrors.InvalidParameter();
      }
      const auto disk = FindDiskInPack(*drive);
      if (!disk) return STATUS_INVALID_PARAMETER;
      if (!source) source = disk->pack.object;
      ids.push_back(disk->id);
    }
    return Migrate(*source, std::move(ids), /*to_dynamic=*/true);
  });
}

NTSTATUS CVDSDynDiskHandler::Reactivate(CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  return InScope([&] {
    const auto disk = FindDiskInPack(*drive);
    if (!disk) return STATUS_UNSUCCESSFUL;
    AsyncCall call;
    return call.Finish(disk->pack.object->Recover(call.put()));
  });
}

NTSTATUS CVDSDynDiskHandler::RemoveMissingDisk(CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  return InScope([&] {
    const auto disk = FindDiskInPack(*drive);
    return disk ? CheckCall(disk->pack.object->RemoveMissingDisk(disk->id)) : STATUS_UNSUCCESSFUL;
  });
}

}  // namespace storage
