#include "sdk/storage/query/disk_functional.h"

#include <algorithm>
#include <utility>

#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/partition_table.h"
#include "sdk/storage/query/errors.h"
#include "sdk/storage/query/first_sector.h"
#include "sdk/storage/query/layout_reading.h"
#include "sdk/storage/query/partition_alignment.h"
#include "sdk/storage/query/region_completion.h"
#include "sdk/storage/query/volume_functional.h"

namespace storage {
namespace {

using namespace windows_system;

// The private controls of our virtual-disk driver.
constexpr ULONG kQueryVirtualDiskDescription = 0xC0DE0004;
constexpr ULONG kQueryVirtualDiskId = 0xC0DE0014;
constexpr size_t kDescriptionOffset = 12;
constexpr wchar_t kVirtualDiskMark[] = L"Tambrisol Virtual Disk";

void DetectVirtualDisk(CDrive& drive, QueryBuffer& buffer, HANDLE device) {
  drive.virtual_disk = false;
  drive.virtual_disk_id = 0;
  // The beginning of a description that does not fit is enough.
  std::ranges::fill(buffer.bytes(), 0);
  const NTSTATUS status =
      SendDeviceControl(device, kQueryVirtualDiskDescription, {}, buffer.bytes());
  if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW &&
      status != STATUS_BUFFER_TOO_SMALL) {
    return;
  }
  const std::wstring text = base::ByteReader(buffer.bytes()).TerminatedTextAt(kDescriptionOffset);
  if (text.find(kVirtualDiskMark) == text.npos) return;
  drive.virtual_disk = true;
  SendDeviceControl(device, kQueryVirtualDiskId, {}, BufferOf(drive.virtual_disk_id));
}

// Gives the status of the control, with the error recorded if memory ran out.
NTSTATUS Ask(QueryBuffer& buffer, HANDLE device, ULONG code, base::ByteSpan* reply) {
  const NTSTATUS status = buffer.Control(device, code, reply);
  return status == STATUS_INSUFFICIENT_RESOURCES ? kDiskErrors.OutOfMemory() : status;
}

void SetKind(CDrive& drive, const DriveLayout& layout) {
  if (layout.style == PartitionStyle::kGpt) drive.kind = DriveKind::kBasicGpt;
  if (layout.style != PartitionStyle::kMbr) return;
  if (layout.IsDynamicMbr()) {
    drive.kind = DriveKind::kDynamic;
  } else {
    const bool blank = layout.entries.empty() && layout.mbr_signature == 0;
    drive.kind = blank ? DriveKind::kUninitialized : DriveKind::kBasicMbr;
  }
}

// At most `length` bytes from the start of the disk, in the buffer. Empty when they cannot be read.
base::ByteSpan ReadHead(const CDrive& drive, uint64_t length, QueryBuffer& buffer) {
  base::UniqueHandle disk;
  if (!NT_SUCCESS(OpenNtPath(drive.name, kReadAccess | kQueryAccess, kShareReadWrite, kFileOptions,
                             &disk))) {
    return {};
  }
  const auto head = buffer.bytes().first(std::min<uint64_t>(buffer.bytes().size(), length));
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER start{};
  const NTSTATUS status = NtReadFile(disk.get(), nullptr, nullptr, nullptr, &io, head.data(),
                                     head.size(), &start, nullptr);
  if (!NT_SUCCESS(AwaitCompletion(disk.get(), status, io))) return {};
  return head.first(std::min<size_t>(io.Information, head.size()));
}

// The system lists nothing, or nonsense, for a fixed disk that was formatted without a table, and
// the legacy request is refused for a GPT disk. Only the disk itself can tell that it is in use.
bool FirstSectorAgrees(const CDrive& drive, QueryBuffer& buffer) {
  const base::ByteSpan sector = ReadHead(drive, drive.bytes_per_sector, buffer);
  if (BeginsFileSystem(sector)) return false;
  return !drive.regions.empty() || (!sector.empty() && !ListsPartitions(sector));
}

bool IsUnknownRequest(NTSTATUS status) {
  return status == STATUS_INVALID_DEVICE_REQUEST || status == STATUS_NOT_IMPLEMENTED ||
         status == STATUS_NOT_SUPPORTED;
}

// Whether all that lies on the disk is known afterwards.
bool QueryPartitions(CDrive& drive, LayoutForm form, QueryBuffer& buffer, HANDLE device) {
  DriveLayout layout;
  const NTSTATUS status = ReadDriveLayout(device, form, buffer, &layout);
  if (status == STATUS_INSUFFICIENT_RESOURCES) kDiskErrors.OutOfMemory();
  if (!NT_SUCCESS(status)) return IsUnknownRequest(status) && FirstSectorAgrees(drive, buffer);

  SetKind(drive, layout);
  const auto read_out = form == LayoutForm::kLegacy ? ReadOutRegionsLegacy : ReadOutRegions;
  if (!NT_SUCCESS(read_out(&drive, &layout))) return false;
  return layout.style == PartitionStyle::kGpt || FirstSectorAgrees(drive, buffer);
}

// The layout of a GPT disk does not tell the signature in its protective boot record.
void ReadMbrSignature(CDrive& drive, QueryBuffer& buffer) {
  if (drive.regions.empty() || !drive.regions.front()->flags.Has(kSystemRegions)) return;
  base::ByteReader sector(ReadHead(drive, drive.regions.front()->length, buffer));
  const auto signature = sector.At<uint32_t>(kDiskSignatureOffset);
  if (sector.ok()) drive.mbr_signature = signature;
}

}  // namespace

NTSTATUS CDiskFunctional::Query(CStorageObject* object, QueryBuffer& buffer,
                                base::UniqueHandle& device) {
  CDrive* drive = Checked<CDrive>(object, buffer, device);
  if (drive == nullptr) return STATUS_INVALID_PARAMETER;
  // Partitions are opened by the disk's number. Without it they would be those of disk 0.
  RETURN_IF_FAILED(kDiskErrors.Check(QueryNumber(*drive, device.get())));
  RETURN_IF_FAILED(QueryIdentity(*drive, buffer, device.get()));
  DetectVirtualDisk(*drive, buffer, device.get());

  const LayoutForm form = LayoutFormOf(system());
  const bool has_geometry = form == LayoutForm::kExtended
                                ? QueryGeometryEx(*drive, buffer, device.get())
                                : QueryGeometry(*drive, buffer, device.get());
  if (has_geometry) ApplyVdsAlignment(drive);
  const bool partitions_known = has_geometry && QueryPartitions(*drive, form, buffer, device.get());
  if (form == LayoutForm::kLegacy) QueryWholeLength(*drive, device.get());
  if (!partitions_known) drive->claimed_ranges = {{0, drive->capacity}};

  if (drive->kind != DriveKind::kDynamic) QueryVolumes(*drive, buffer);
  CheckPartitionAlignment(drive);
  RETURN_IF_FAILED(CompleteRegionList(drive));
  ReadMbrSignature(*drive, buffer);
  return STATUS_SUCCESS;
}

bool CDiskFunctional::QueryGeometryEx(CDrive& drive, QueryBuffer& buffer, HANDLE device) {
  base::ByteSpan reply;
  const NTSTATUS status = Ask(buffer, device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, &reply);
  if (status == STATUS_NO_MEDIA_IN_DEVICE) {
    const bool has_geometry = QueryGeometry(drive, buffer, device);
    drive.flags.Clear(DriveFlag::kOnline);
    drive.flags.Set(DriveFlag::kNoMedia);
    return has_geometry;
  }
  base::ByteReader reader(reply);
  const auto geometry = reader.Read<DISK_GEOMETRY>();
  const auto size = reader.Read<uint64_t>();
  if (!reader.ok()) return false;
  SetGeometry(drive, geometry);
  SetCapacity(drive, size);
  drive.flags.Set(DriveFlag::kOnline);
  return true;
}

bool CDiskFunctional::QueryGeometry(CDrive& drive, QueryBuffer& buffer, HANDLE device) {
  base::ByteSpan reply;
  if (Ask(buffer, device, IOCTL_DISK_GET_DRIVE_GEOMETRY, &reply) == STATUS_NO_MEDIA_IN_DEVICE) {
    drive.flags.Set(DriveFlag::kNoMedia);
  }
  if (reply.size() < sizeof(DISK_GEOMETRY)) return false;
  SetGeometry(drive, base::ByteReader(reply).Read<DISK_GEOMETRY>());
  drive.flags.Set(DriveFlag::kOnline);
  return true;
}

// The old geometry leaves out what lies behind the last whole cylinder.
void CDiskFunctional::QueryWholeLength(CDrive& drive, HANDLE device) {
  PARTITION_INFORMATION whole{};
  if (NT_SUCCESS(SendDeviceControl(device, IOCTL_DISK_GET_PARTITION_INFO, {}, BufferOf(whole)))) {
    SetCapacity(drive, std::max<uint64_t>(drive.capacity, whole.PartitionLength.QuadPart));
  }
}

// A volume that fails speaks for the disk, which is then left alone. Hidden and nameless partitions
// do not: the system need not offer them.
void CDiskFunctional::QueryVolumes(const CDrive& drive, QueryBuffer& buffer) const {
  CDiskVolumeFunctional functional;
  for (const auto& volume : drive.volumes) {
    if (volume->name.IsEmpty()) continue;
    // The name of a GPT partition stands in only for a label that the file system lacks.
    basement::CUString partition_name = std::exchange(volume->label, {});
    const NTSTATUS status =
        functional.QueryDevice(volume.get(), &volume->name, &buffer, nullptr, opener());
    if (volume->label.IsEmpty()) volume->label = std::move(partition_name);
    if (status != STATUS_SUCCESS && !volume->flags.Has(VolumeFlag::kHidden)) return;
  }
}

}  // namespace storage
