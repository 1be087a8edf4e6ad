// Finding drives, volumes and regions in the model, and entries in a layout.
#include <algorithm>

#include "base/text.h"
#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/library/storage_member.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {
namespace {

template <typename List, typename Predicate>
auto* FindFirst(const List& list, Predicate matches) {
  const auto found = std::ranges::find_if(list, [&](const auto& item) { return matches(*item); });
  return found == list.end() ? nullptr : found->get();
}

CRegion* RegionAt(const CDrive* drive, uint64_t start) {
  if (drive == nullptr) return nullptr;
  return FindFirst(drive->regions, [&](const CRegion& region) { return region.start == start; });
}

NTSTATUS FindEntry(windows_system::CNativeDevice& disk, LayoutForm form, QueryBuffer& buffer,
                   uint64_t start, DriveLayout* layout, size_t* index) {
  if (layout == nullptr || index == nullptr || !disk.IsOpen()) {
    return kStorageErrors.InvalidParameter();
  }
  *layout = {};
  *index = 0;
  DriveLayout read;
  const NTSTATUS status = ReadDriveLayout(disk.handle(), form, buffer, &read);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return kStorageErrors.OutOfMemory();
  RETURN_IF_FAILED(kStorageErrors.Check(status));
  if (form == LayoutForm::kLegacy ? read.entries.empty() : read.style == PartitionStyle::kRaw) {
    return kStorageErrors.InvalidParameter();
  }

  // Of two entries with one start the later counts.
  for (size_t i = read.entries.size(); i-- > 0;) {
    if (read.entries[i].IsEmpty() || read.entries[i].start != start) continue;
    *index = i;
    *layout = std::move(read);
    return STATUS_SUCCESS;
  }
  return kStorageErrors.Unsuccessful(StorageError::kInvalidParameter);
}

}  // namespace

const DriveList& CStorageLib::KnownDrives() {
  const DriveList& drives = GetStorageMember().drives;
  return drives.empty() ? GetDrives(false, {}) : drives;
}

const VolumeList& CStorageLib::KnownVolumes() {
  const VolumeList& volumes = GetStorageMember().volumes;
  return volumes.empty() ? GetVolumes(false, {}) : volumes;
}

CVolume* CStorageLib::FindVolumeByName(const basement::CUString& text, NameKind kind) {
  return FindFirst(KnownVolumes(), [&](const CVolume& volume) {
    return (kind == NameKind::kName && base::EqualsIgnoreCase(volume.name, text)) ||
           (kind == NameKind::kLabel && base::EqualsIgnoreCase(volume.label, text));
  });
}

CVolume* CStorageLib::FindVolumeByLetter(wchar_t letter) {
  return FindFirst(KnownVolumes(), [&](const CVolume& volume) {
    return volume.drive_letter == letter || volume.drive_letter == letter - (L'a' - L'A');
  });
}

CDrive* CStorageLib::FindDriveByNumber(uint32_t disk_number) {
  return FindFirst(KnownDrives(), [&](const CDrive& drive) {
    return drive.IsDisk() && drive.disk_number == disk_number;
  });
}

CDrive* CStorageLib::FindDriveByName(const basement::CUString& text, NameKind kind) {
  return FindFirst(KnownDrives(), [&](const CDrive& drive) {
    return (kind == NameKind::kName && base::EqualsIgnoreCase(drive.name, text)) ||
           (kind == NameKind::kModel && base::EqualsIgnoreCase(drive.model, text));
  });
}

CRegion* CStorageLib::FindRegionByOffset(uint32_t disk_number, uint64_t start) {
  return RegionAt(FindDriveByNumber(disk_number), start);
}

CRegion* CStorageLib::FindRegionByDriveName(const basement::CUString& text, NameKind kind,
                                            uint64_t start) {
  return RegionAt(FindDriveByName(text, kind), start);
}

bool CStorageLib::IsSuperfloppy(const CDrive* drive) const {
  if (drive == nullptr) return false;
  const ByteRange whole{0, drive->capacity};
  if (drive->volumes.size() == 1) {
    const ExtentList& extents = drive->volumes.front()->extents;
    return !extents.empty() && extents.front()->range() == whole;
  }
  // Free space from end to end is an empty disk, whose table a superfloppy's treatment would lose.
  return drive->regions.size() == 1 && drive->regions.front()->range() == whole &&
         drive->regions.front()->flags.Has(RegionFlag::kPartition);
}

NTSTATUS CStorageLib::FindLayoutEntryEx(windows_system::CNativeDevice& disk, uint64_t start,
                                        DriveLayout* layout, size_t* index) {
  return FindEntry(disk, LayoutForm::kExtended, layout_buffer_, start, layout, index);
}

NTSTATUS CStorageLib::FindLayoutEntry(windows_system::CNativeDevice& disk, uint64_t start,
                                      DriveLayout* layout, size_t* index) {
  return FindEntry(disk, LayoutForm::kLegacy, layout_buffer_, start, layout, index);
}

}  // namespace storage
