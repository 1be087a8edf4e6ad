#include "src/dll/drives/records.h"

#include <algorithm>
#include <span>

#include "src/dll/drives/engine_wrapper.h"
#include "src/dll/log/library_log.h"

namespace {

// Both take a field of zeros.
void PutText(std::span<wchar_t> field, std::wstring_view text) {
  text.copy(field.data(), field.size() - 1);
}

// What is left of a path that was cut might name something else.
void PutPath(std::span<wchar_t> field, std::wstring_view path) {
  if (path.size() < field.size()) PutText(field, path);
}

uint32_t RecordKind(RegionType type) {
  switch (type) {
    case RegionType::kPartition:
    case RegionType::kLogical:
    case RegionType::kDynamicExtent:
      return KVQX_REGION_VOLUME;
    case RegionType::kUnallocated:
    case RegionType::kUnallocatedInExtended:
    case RegionType::kDynamicArea:
    case RegionType::kReserved:
      return KVQX_REGION_NO_VOLUME;
    default:
      return KVQX_REGION_UNUSABLE;
  }
}

void PutVolume(RegionRecord& record, const CTBEngineWrapper& selected) {
  const storage::CVolume& volume = selected.volume();
  PutPath(record.volume_path, volume.guid_path);
  PutText(record.label, volume.label);
  if (record.length != 0) PutText(record.file_system, FileSystemTypeName(volume.file_system));
  record.drive_letter = volume.drive_letter;
  record.active = (volume.flags & storage::VolumeFlag::kActive).bits();
  record.system_volume = (volume.flags & storage::VolumeFlag::kSystem).bits();
  record.has_paging_file = selected.HasPagingFile();
}

RegionRecord RecordOf(const CTBEngineWrapper& selected) {
  RegionRecord record{};
  record.kind = RecordKind(selected.GetRegionType());
  if (record.kind == KVQX_REGION_UNUSABLE) return record;
  PutPath(record.device_name, selected.drive().name);
  record.start = selected.region().start;
  record.length = selected.region().length;
  if (record.kind == KVQX_REGION_VOLUME && selected.HasVolume()) PutVolume(record, selected);
  return record;
}

UniqueDriveRecord NewDriveRecord(size_t region_count) {
  const size_t size =
      offsetof(DriveRecord, regions) + std::max<size_t>(region_count, 1) * sizeof(RegionRecord);
  UniqueDriveRecord record{
      reinterpret_cast<DriveRecord*>(std::make_unique<std::byte[]>(size).release())};
  record->region_count = region_count;
  return record;
}

}  // namespace

void DriveRecordDeleter::operator()(DriveRecord* record) const {
  std::default_delete<std::byte[]>()(reinterpret_cast<std::byte*>(record));
}

UniqueDriveRecord DescribeDrive(int position) {
  const CTBEngineWrapper selected{static_cast<uint32_t>(position), CTBEngineWrapper::By::kPosition};
  if (!selected.IsValid()) {
    Log(kLogError, L"%s: Drive %d ist ungültig.", L"CUrm::GetDriveProparty", position);
    return nullptr;
  }
  const storage::CDrive& drive = selected.drive();
  UniqueDriveRecord record = NewDriveRecord(drive.regions.size());
  record->kind = drive.kind == storage::DriveKind::kFloppy ? KVQX_DRIVE_FLOPPY : KVQX_DRIVE_DISK;
  PutPath(record->device_name, drive.name);
  PutText(record->model, drive.model);
  PutText(record->serial_number, selected.GetSerialNumber());
  PutText(record->revision, drive.product_revision);
  record->capacity = drive.capacity;
  record->number = drive.disk_number;
  record->id = selected.GetId();

  int32_t index = 0;
  for (RegionRecord& region : std::span{+record->regions, record->region_count}) {
    region = RecordOf({selected, index++});
  }
  return record;
}

std::optional<RegionRecord> DescribeRegion(uint32_t drive_id, int region_index) {
  constexpr const wchar_t* kName = L"CUrm::GetRegionProparty";
  const CTBEngineWrapper selected{drive_id, region_index};
  if (selected.HasRegion()) return RecordOf(selected);
  if (selected.IsValid()) {
    Log(kLogError, L"%s: Region %d ist ungültig.", kName, region_index);
  } else {
    Log(kLogError, L"%s: Drive with Id %d ist ungültig.", kName, drive_id);
  }
  return std::nullopt;
}
