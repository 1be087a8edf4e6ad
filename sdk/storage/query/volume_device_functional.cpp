#include "sdk/storage/query/volume_device_functional.h"

#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/query/errors.h"
#include "sdk/storage/query/volume_functional.h"

namespace storage {
namespace {

using windows_system::BufferOf;
using windows_system::SendDeviceControl;

bool HasMedium(HANDLE device) {
  const NTSTATUS status = SendDeviceControl(device, IOCTL_STORAGE_CHECK_VERIFY2);
  if (status != STATUS_NOT_IMPLEMENTED && status != STATUS_INVALID_DEVICE_REQUEST) {
    return NT_SUCCESS(status);
  }
  return NT_SUCCESS(SendDeviceControl(device, IOCTL_STORAGE_CHECK_VERIFY));
}

// The entry of a GET_MEDIA_TYPES that is marked as mounted, else the first. For any disk an entry
// begins as a DISK_GEOMETRY does.
DISK_GEOMETRY MountedMedium(base::ByteSpan reply) {
  constexpr size_t kFirst = offsetof(GET_MEDIA_TYPES, MediaInfo);
  constexpr size_t kCharacteristics =
      offsetof(DEVICE_MEDIA_INFO, DeviceSpecific.DiskInfo.MediaCharacteristics);
  base::ByteReader reader(reply);
  const auto count = reader.At<DWORD>(offsetof(GET_MEDIA_TYPES, MediaInfoCount));
  for (uint64_t i = 0; i < count && reader.ok(); ++i) {
    const uint64_t entry = kFirst + i * sizeof(DEVICE_MEDIA_INFO);
    if ((reader.At<DWORD>(entry + kCharacteristics) & MEDIA_CURRENTLY_MOUNTED) != 0) {
      return reader.At<DISK_GEOMETRY>(entry);
    }
  }
  return reader.At<DISK_GEOMETRY>(kFirst);
}

}  // namespace

NTSTATUS CVolumeDeviceFunctional::Query(CStorageObject* object, QueryBuffer& buffer,
                                        base::UniqueHandle& device) {
  CDrive* drive = Checked<CDrive>(object, buffer, device);
  if (drive == nullptr) return kVolumeDeviceErrors.InvalidParameter();
  RETURN_IF_FAILED(CStorageDeviceFunctional::Query(drive, buffer, device));
  if (HasMedium(device.get())) RETURN_IF_FAILED(QueryMedium(*drive, buffer, device.get()));
  QueryItsVolume(*drive, buffer);
  return STATUS_SUCCESS;
}

NTSTATUS CVolumeDeviceFunctional::QueryMedium(CDrive& drive, QueryBuffer& buffer,
                                              HANDLE device) const {
  const bool extended = system().IsXPOrLater();
  const ULONG code = extended ? IOCTL_STORAGE_GET_MEDIA_TYPES_EX : IOCTL_STORAGE_GET_MEDIA_TYPES;
  base::ByteSpan reply;
  if (buffer.Control(device, code, &reply) == STATUS_INSUFFICIENT_RESOURCES) {
    return kVolumeDeviceErrors.OutOfMemory();
  }
  auto geometry = extended ? MountedMedium(reply) : base::ByteReader(reply).Read<DISK_GEOMETRY>();
  // The floppy driver does not know the extended request.
  if (extended && geometry.BytesPerSector == 0) {
    SendDeviceControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, BufferOf(geometry));
  }
  if (geometry.BytesPerSector != 0) SetGeometry(drive, geometry);

  PARTITION_INFORMATION partition{};
  if (NT_SUCCESS(
          SendDeviceControl(device, IOCTL_DISK_GET_PARTITION_INFO, {}, BufferOf(partition)))) {
    drive.AddRegion(partition.StartingOffset.QuadPart, partition.PartitionLength.QuadPart,
                    RegionFlag::kPartition);
  }
  return STATUS_SUCCESS;
}

void CVolumeDeviceFunctional::QueryItsVolume(CDrive& drive, QueryBuffer& buffer) {
  const auto volume = std::make_shared<CVolume>();
  volume->name = drive.name;
  base::UniqueHandle device;
  if (OpenDevice(&device, &volume->name) != STATUS_SUCCESS) return;

  CVolumeFunctional functional;
  if (functional.QueryDevice(volume.get(), &volume->name, &buffer, &device, opener()) ==
      STATUS_SUCCESS) {
    if (drive.regions.empty()) drive.AddRegion(0, drive.capacity, RegionFlag::kPartition);
    volume->AddExtent(*drive.regions.front());
  }

  FILE_FS_SIZE_INFORMATION size{};
  if (NT_SUCCESS(
          windows_system::QueryVolume(device.get(), FileFsSizeInformation, BufferOf(size)))) {
    drive.bytes_per_sector = size.BytesPerSector;
    SetCapacity(drive, static_cast<uint64_t>(size.TotalAllocationUnits.QuadPart) *
                           size.SectorsPerAllocationUnit * size.BytesPerSector);
  }
}

}  // namespace storage
