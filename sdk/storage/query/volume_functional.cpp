#include "sdk/storage/query/volume_functional.h"

#include <algorithm>

#include "sdk/storage/native/boot_sectors.h"
#include "sdk/storage/native/mount_requests.h"
#include "sdk/storage/native/native_device.h"
#include "sdk/storage/query/errors.h"
#include "sdk/storage/query/mounted_device_id.h"

namespace storage {
namespace {

using namespace windows_system;

void SwitchToDeviceName(CVolume& volume, base::UniqueHandle& device, CStorageFunctional& opening) {
  std::wstring name;
  if (!NT_SUCCESS(QueryDeviceName(device.get(), &name)) || name.empty() || volume.name == name) {
    return;
  }
  base::UniqueHandle reopened;
  basement::CUString path = name;
  if (opening.OpenDevice(&reopened, &path) != STATUS_SUCCESS) return;
  device = std::move(reopened);
  volume.name = name;
}

void QueryFileSystem(CVolume& volume, HANDLE device) {
  FileSystemKind kind = FileSystemKind::kUnknown;
  if (NT_SUCCESS(QueryFileSystemKind(device, &kind))) volume.file_system = kind;
}

bool HasFileSystem(const CVolume& volume) {
  return volume.file_system != FileSystemKind::kUnknown &&
         volume.file_system != FileSystemKind::kRaw;
}

// Gives the status of the size query. Without a file system the capacity is that of the extents,
// unless only the used bytes are wanted: the extents of a mirror or a RAID-5 volume hold more.
NTSTATUS QuerySize(CVolume& volume, HANDLE device, bool used_bytes_only) {
  FILE_FS_SIZE_INFORMATION size{};
  const NTSTATUS status = QueryVolume(device, FileFsSizeInformation, BufferOf(size));
  if (!HasFileSystem(volume)) {
    if (used_bytes_only) return status;
    std::vector<DISK_EXTENT> extents;
    if (NT_SUCCESS(QueryDiskExtents(device, &extents))) {
      volume.capacity = 0;
      for (const DISK_EXTENT& extent : extents) volume.capacity += extent.ExtentLength.QuadPart;
    }
    return status;
  }
  RETURN_IF_FAILED(status);

  const auto total = static_cast<uint64_t>(size.TotalAllocationUnits.QuadPart);
  const auto free = static_cast<uint64_t>(size.AvailableAllocationUnits.QuadPart);
  const uint32_t cluster_size = size.SectorsPerAllocationUnit * size.BytesPerSector;
  if (used_bytes_only) {
    volume.used_bytes = (total - std::min(free, total)) * cluster_size;
  } else {
    volume.SetClusters(total, free, cluster_size);
    volume.capacity = total * cluster_size;
  }
  return status;
}

NTSTATUS QueryDeviceClass(CVolume& volume, HANDLE device) {
  FILE_FS_DEVICE_INFORMATION info{};
  RETURN_IF_FAILED(QueryVolume(device, FileFsDeviceInformation, BufferOf(info)));
  if ((info.Characteristics & FILE_FLOPPY_DISKETTE) != 0) {
    volume.flags.Set(VolumeFlag::kOnFloppy);
  } else if (info.DeviceType == FILE_DEVICE_CD_ROM) {
    volume.flags.Set(VolumeFlag::kOnCdDvd);
  } else if (info.DeviceType == FILE_DEVICE_DISK) {
    volume.flags.Set(VolumeFlag::kOnDisk);
  }
  return STATUS_SUCCESS;
}

// A volume that is empty, unformatted or locked by BitLocker has no identity, and is still sound.
NTSTATUS QueryIdentity(CVolume& volume, HANDLE device) {
  VolumeIdentity identity;
  const NTSTATUS status = QueryVolumeIdentity(device, &identity);
  if (!NT_SUCCESS(status)) return HasFileSystem(volume) ? status : STATUS_SUCCESS;
  volume.serial_number = identity.serial_number;
  volume.creation_time = identity.creation_time;
  if (volume.label.IsEmpty()) volume.label = identity.label;
  return STATUS_SUCCESS;
}

// The manager refuses to speak of hidden partitions, such as a manufacturer's or the EFI system
// partition. They have neither path nor letter, which is no failure.
NTSTATUS QueryMountNames(CVolume& volume) {
  base::UniqueHandle manager;
  RETURN_IF_FAILED(kVolumeErrors.Check(MountMgrOpen(&manager)));
  for (const auto query : {MountMgrQueryVolumeGuidPath, MountMgrQueryVolumeLetter}) {
    const NTSTATUS status = query(volume, manager);
    if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_INVALID_PARAMETER) {
      RETURN_IF_FAILED(status);
    }
  }
  return STATUS_SUCCESS;
}

bool IsSystemLetter(wchar_t letter) {
  return letter != 0 && letter == RtlUpcaseUnicodeChar(SystemDriveLetter());
}

// The volume's own device shows an unlocked volume in the clear, so this reads the disk.
NTSTATUS TestForBitLocker(CVolume& volume, QueryBuffer& buffer) {
  NTSTATUS status = STATUS_SUCCESS;
  for (const CRegion* extent : volume.extents) {
    if (extent->drive == nullptr || extent->drive->name.IsEmpty()) continue;
    const auto head =
        buffer.bytes().first(std::min<uint64_t>(buffer.bytes().size(), extent->length));
    std::ranges::fill(head, 0);
    uint64_t position = extent->start;
    CNativeDevice disk;
    status = disk.Open(extent->drive->name, kReadAccess, kShareAll, kUnbufferedOptions);
    if (NT_SUCCESS(status)) status = disk.Read(head, &position);
    if (!NT_SUCCESS(status)) continue;

    if (IsBitLockerBootSector(head)) {
      volume.flags.Set(VolumeFlag::kBitLocker);
      break;
    }
    if (IsFatBootSector(head) || IsNtfsBootSector(head)) {
      volume.flags.Clear(VolumeFlag::kBitLocker);
      break;
    }
  }
  return status;
}

class CRequeryFunctional : public CStorageFunctional {
 public:
  NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer, base::UniqueHandle& device) override {
    auto& volume = static_cast<CVolume&>(*object);
    SwitchToDeviceName(volume, device, *this);
    QueryFileSystem(volume, device.get());
    const bool is_partition = volume.flags.Has(VolumeFlag::kPartition);
    if (QuerySize(volume, device.get(), !is_partition) == STATUS_NO_MEDIA_IN_DEVICE) {
      volume.SetClusters(0, 0, 0);
      volume.capacity = 0;
    }
    VolumeIdentity identity;
    if (NT_SUCCESS(QueryVolumeIdentity(device.get(), &identity))) {
      volume.creation_time = identity.creation_time;
    }
    RETURN_IF_FAILED(QueryMountNames(volume));
    return TestForBitLocker(volume, buffer);
  }
};

NTSTATUS KeepManagerOpen(base::UniqueHandle& manager) {
  return manager ? STATUS_SUCCESS : kVolumeErrors.Check(MountMgrOpen(&manager));
}

}  // namespace

NTSTATUS CVolumeFunctional::Query(CStorageObject* object, QueryBuffer& buffer,
                                  base::UniqueHandle& device) {
  CVolume* volume = Checked<CVolume>(object, buffer, device);
  if (volume == nullptr) return kVolumeErrors.InvalidParameter();

  SwitchToDeviceName(*volume, device, *this);
  QueryFileSystem(*volume, device.get());
  const NTSTATUS size_status = QuerySize(*volume, device.get(), false);
  if (NT_SUCCESS(size_status) && HasFileSystem(*volume)) volume->state = VolumeState::kReady;
  if (size_status == STATUS_NO_MEDIA_IN_DEVICE) volume->state = VolumeState::kNoMedia;

  RETURN_IF_FAILED(QueryDeviceClass(*volume, device.get()));
  const NTSTATUS identity_status = QueryIdentity(*volume, device.get());
  const NTSTATUS names_status = QueryMountNames(*volume);
  if (IsSystemLetter(volume->drive_letter)) volume->flags.Set(VolumeFlag::kSystem);
  RETURN_IF_FAILED(identity_status);
  RETURN_IF_FAILED(names_status);
  return TestForBitLocker(*volume, buffer);
}

NTSTATUS CDiskVolumeFunctional::Query(CStorageObject* object, QueryBuffer& buffer,
                                      base::UniqueHandle& device) {
  CVolume* volume = Checked<CVolume>(object, buffer, device);
  if (volume == nullptr) return kDiskVolumeErrors.InvalidParameter();
  RETURN_IF_FAILED(CVolumeFunctional::Query(volume, buffer, device));
  BuildMountedDeviceId(*volume);
  return STATUS_SUCCESS;
}

NTSTATUS RequeryVolumeProperties(CVolume* volume) {
  if (volume == nullptr) return kVolumeErrors.InvalidParameter();
  basement::CUString path = volume->name;
  QueryBuffer buffer;
  return CRequeryFunctional().QueryDevice(volume, &path, &buffer);
}

NTSTATUS MountMgrOpen(base::UniqueHandle* manager) {
  return manager == nullptr ? kVolumeErrors.InvalidParameter() : OpenMountManager(manager);
}

NTSTATUS MountMgrQueryVolumeGuidPath(CVolume& volume, base::UniqueHandle& manager) {
  // Without a name the manager would list the points of all devices.
  if (volume.name.IsEmpty()) return kVolumeErrors.InvalidParameter();
  RETURN_IF_FAILED(KeepManagerOpen(manager));
  std::vector<MountPoint> points;
  RETURN_IF_FAILED(QueryMountPoints(manager.get(), volume.name, &points));
  if (const std::wstring path = FirstVolumeName(points); !path.empty()) volume.guid_path = path;
  return STATUS_SUCCESS;
}

NTSTATUS MountMgrQueryVolumeLetter(CVolume& volume, base::UniqueHandle& manager) {
  RETURN_IF_FAILED(KeepManagerOpen(manager));
  wchar_t letter = 0;
  RETURN_IF_FAILED(RequestDriveLetter(manager.get(), volume.name, &letter));
  volume.drive_letter = letter;
  return STATUS_SUCCESS;
}

}  // namespace storage
