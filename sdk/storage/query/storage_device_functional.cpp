#include "sdk/storage/query/storage_device_functional.h"

#include <ntddscsi.h>

#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/query/errors.h"

namespace storage {
namespace {

using windows_system::BufferOf;
using windows_system::SendDeviceControl;

basement::CUString DescriptorText(base::ByteSpan reply, size_t offset_field) {
  const DWORD offset = base::ByteReader(reply).At<DWORD>(offset_field);
  basement::CUString text;
  if (offset == 0 || offset >= reply.size()) return text;
  return text.AssignMultiByte(reinterpret_cast<const char*>(&reply[offset]), reply.size() - offset,
                              basement::CUString::kOemLocale);
}

NTSTATUS QueryDescriptor(CDrive& drive, QueryBuffer& buffer, HANDLE device) {
  using Descriptor = STORAGE_DEVICE_DESCRIPTOR;
  const STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {}};
  base::ByteSpan reply;
  drive.bus_type = BusTypeUnknown;
  RETURN_IF_FAILED(
      buffer.Control(device, IOCTL_STORAGE_QUERY_PROPERTY, &reply, base::BytesOf(query)));

  drive.bus_type = base::ByteReader(reply).At<uint8_t>(offsetof(Descriptor, BusType));
  if (drive.bus_type == BusTypeUsb) drive.flags.Set(DriveFlag::kUsb);
  if (drive.bus_type == BusType1394) drive.flags.Set(DriveFlag::kIeee1394);

  drive.model = DescriptorText(reply, offsetof(Descriptor, VendorIdOffset));
  if (!drive.model.IsEmpty()) drive.model += L' ';
  drive.model += DescriptorText(reply, offsetof(Descriptor, ProductIdOffset));
  drive.product_revision = DescriptorText(reply, offsetof(Descriptor, ProductRevisionOffset));
  drive.serial_number = DescriptorText(reply, offsetof(Descriptor, SerialNumberOffset));
  return STATUS_SUCCESS;
}

// The port driver fills in the address of any request that passes through it, an empty one too.
bool QueryAtaAddress(CDrive& drive, HANDLE device) {
  ATA_PASS_THROUGH_EX request{};
  request.Length = sizeof request;
  request.AtaFlags = ATA_FLAGS_DATA_OUT;
  if (!NT_SUCCESS(SendDeviceControl(device, IOCTL_ATA_PASS_THROUGH, base::BytesOf(request),
                                    BufferOf(request)))) {
    return false;
  }
  drive.path_id = request.PathId;
  drive.lun = request.Lun;
  drive.port = 0;
  return true;
}

void QueryAddress(CDrive& drive, HANDLE device) {
  const bool is_ata = drive.bus_type == BusTypeAta || drive.bus_type == BusTypeAtapi;
  if (is_ata ? QueryAtaAddress(drive, device) : drive.bus_type != BusTypeScsi) return;

  SCSI_ADDRESS address{};
  if (!NT_SUCCESS(SendDeviceControl(device, IOCTL_SCSI_GET_ADDRESS, {}, BufferOf(address)))) return;
  drive.path_id = address.PathId;
  drive.lun = address.Lun;
  drive.port = address.PortNumber;
}

void QueryKind(CDrive& drive, HANDLE device) {
  FILE_FS_DEVICE_INFORMATION info{};
  if (!NT_SUCCESS(windows_system::QueryVolume(device, FileFsDeviceInformation, BufferOf(info)))) {
    return;
  }
  drive.removable = (info.Characteristics & FILE_REMOVABLE_MEDIA) != 0;
  if ((info.Characteristics & FILE_FLOPPY_DISKETTE) != 0) {
    drive.kind = DriveKind::kFloppy;
  } else if (info.DeviceType == FILE_DEVICE_CD_ROM ||
             info.DeviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM ||
             (drive.removable && info.DeviceType == FILE_DEVICE_MASS_STORAGE)) {
    drive.kind = DriveKind::kCdDvd;
  }
}

}  // namespace

NTSTATUS CStorageDeviceFunctional::Query(CStorageObject* object, QueryBuffer& buffer,
                                         base::UniqueHandle& device) {
  CDrive* drive = Checked<CDrive>(object, buffer, device);
  if (drive == nullptr) return kStorageDeviceErrors.InvalidParameter();
  QueryNumber(*drive, device.get());
  return QueryIdentity(*drive, buffer, device.get());
}

NTSTATUS CStorageDeviceFunctional::QueryNumber(CDrive& drive, HANDLE device) {
  STORAGE_DEVICE_NUMBER reply{};
  RETURN_IF_FAILED(SendDeviceControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, BufferOf(reply)));
  drive.disk_number = reply.DeviceNumber;
  return STATUS_SUCCESS;
}

NTSTATUS CStorageDeviceFunctional::QueryIdentity(CDrive& drive, QueryBuffer& buffer,
                                                 HANDLE device) {
  if (QueryDescriptor(drive, buffer, device) == STATUS_INSUFFICIENT_RESOURCES) {
    return kStorageDeviceErrors.OutOfMemory();
  }
  QueryAddress(drive, device);
  QueryKind(drive, device);
  return STATUS_SUCCESS;
}

void CStorageDeviceFunctional::SetGeometry(CDrive& drive, const DISK_GEOMETRY& geometry) {
  drive.bytes_per_sector = geometry.BytesPerSector;
  drive.bytes_per_track = drive.bytes_per_sector * geometry.SectorsPerTrack;
  drive.bytes_per_cylinder = drive.bytes_per_track * geometry.TracksPerCylinder;
  SetCapacity(drive, static_cast<uint64_t>(geometry.Cylinders.QuadPart) * drive.bytes_per_cylinder);
}

void CStorageDeviceFunctional::SetCapacity(CDrive& drive, uint64_t capacity) {
  drive.capacity = capacity;
  drive.sector_count = drive.bytes_per_sector != 0 ? capacity / drive.bytes_per_sector : 0;
}

}  // namespace storage
