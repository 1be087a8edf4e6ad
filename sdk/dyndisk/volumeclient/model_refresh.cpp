#include "sdk/dyndisk/volumeclient/model_refresh.h"

#include <map>
#include <set>

#include "base/arithmetic.h"
#include "sdk/dyndisk/model_update.h"
#include "sdk/dyndisk/volumeclient/matching.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/query/region_completion.h"

namespace storage {
namespace {

namespace service = volumeclient;
using End = service::CAccessPath::End;

DriveFlags AbsenceFlags(uint32_t status) {
  if (status == service::kDiskFailed) return DriveFlag::kFailed;
  if (status == service::kDiskMissing) return DriveFlag::kMissing;
  return {};
}

VolumeFlags LayoutFlags(service::VolumeLayout layout) {
  switch (layout) {
    case service::VolumeLayout::kStriped:
      return VolumeFlag::kStriped;
    case service::VolumeLayout::kMirrored:
      return VolumeFlag::kMirrored;
    case service::VolumeLayout::kSpanned:
      return VolumeFlag::kSpanned;
    default:
      return {};
  }
}

// The service gives the Win32 form of a GUID path, which differs from the NT form in one character.
std::wstring NameInModel(const service::CVolume& volume) {
  std::wstring name = volume.name();
  if (name.empty()) return NameById(volume);
  if (name.size() > 1) name[1] = L'?';
  return name;
}

// The service's offsets may be a little off; the system's extent that straddles the region is true.
void CorrectFromExtents(CRegion& region, const std::vector<DISK_EXTENT>& extents) {
  const auto is_inside = [&](uint64_t offset) {
    return offset > region.start && offset < region.end();
  };
  for (const DISK_EXTENT& extent : extents) {
    const uint64_t start = extent.StartingOffset.QuadPart;
    const uint64_t length = extent.ExtentLength.QuadPart;
    if (extent.DiskNumber == region.disk_number &&
        (is_inside(start) || is_inside(start + length))) {
      region.start = start;
      region.length = length;
      return;
    }
  }
}

class ModelRefresh {
 public:
  explicit ModelRefresh(const service::ObjectCache& cache) : cache_(cache) {}

  void AdoptDynamicDrives(const DriveList& drives);
  void AddAbsentDrives(DriveList& drives);
  void AddVolumes(VolumeList& volumes);
  void CompleteDrives() const;

 private:
  bool LiesOnDynamicDisks(const service::CVolume& volume) const;
  NamePairList NamePairs(const service::CFileSystem& file_system, End end) const;
  void AddFileSystem(CVolume& volume, const service::CFileSystem& file_system) const;
  void AddExtents(CVolume& volume, const service::CVolume& source);
  void ClaimUnexplainedSpace(CDrive& drive, service::ObjectId disk_id) const;

  const service::ObjectCache& cache_;
  const std::vector<service::CDisk> disks_ = cache_.GetDisks();
  std::map<service::ObjectId, CDrive*> drives_;
  std::set<service::ObjectId> placed_regions_;
};

void ModelRefresh::AdoptDynamicDrives(const DriveList& drives) {
  for (const auto& drive : drives) {
    if (drive->kind != DriveKind::kDynamic) continue;
    const auto disk = MatchDisk(disks_, *drive);
    if (!disk) continue;
    drive->flags = {};
    SetStateFlags(*drive, *disk);
    drive->dynamic_disk_name = disk->record().group_name;
    drives_[disk->GetId()] = drive.get();
    ClearBasicLayout(*drive);
  }
}

void ModelRefresh::AddAbsentDrives(DriveList& drives) {
  for (const service::CDisk& disk : disks_) {
    const service::DiskRecord& record = disk.record();
    const DriveFlags why = AbsenceFlags(record.status);
    if (!disk.IsDynamic() || drives_.contains(record.id) || why == DriveFlags{}) continue;
    CDrive& drive = AddAbsentDrive(drives, NameById(disk), why);
    drive.port = record.port;
    drive.path_id = record.path_id;
    drive.lun = record.lun;
    drive.dynamic_disk_name = record.group_name;
    for (const service::CRegion& region : cache_.GetRegions(disk)) {
      drive.capacity += region.record().length;
    }
    drives_[record.id] = &drive;
  }
}

bool ModelRefresh::LiesOnDynamicDisks(const service::CVolume& volume) const {
  if (volume.region_ids.empty()) return false;
  const auto first = cache_.GetRegionCopy(*volume.region_ids.begin());
  return !first || first->GetType() == service::RegionType::kDynamic;
}

NamePairList ModelRefresh::NamePairs(const service::CFileSystem& file_system, End end) const {
  const auto holder_name = [this](const service::CAccessPath& path, End which) {
    const auto found = cache_.GetFileSystemCopy(path.GetFileSystemId(which));
    return found ? GetRegionDeviceName(cache_, found->record().holder_id) : std::wstring{};
  };
  NamePairList pairs;
  for (const service::CAccessPath& path : cache_.GetAccessPaths(file_system, end)) {
    const FileFunctions::CNamePair pair{holder_name(path, End::kFirst),
                                        holder_name(path, End::kSecond)};
    if (pair.IsValid()) pairs.push_back(pair);
  }
  return pairs;
}

void ModelRefresh::AddFileSystem(CVolume& volume, const service::CFileSystem& file_system) const {
  for (const auto& pair : NamePairs(file_system, End::kFirst)) volume.names.push_back(pair);
  volume.second_names = NamePairs(file_system, End::kSecond);
  const service::FileSystemRecord& record = file_system.record();
  if (record.counts_present != 0) {
    volume.SetClusters(record.total_units, record.free_units, record.bytes_per_unit);
  }
}

void ModelRefresh::AddExtents(CVolume& volume, const service::CVolume& source) {
  std::vector<DISK_EXTENT> extents;
  windows_system::GetVolumeDiskExtents(volume.name, &extents);
  for (const service::CRegion& found : cache_.GetRegions(source)) {
    const service::RegionRecord& record = found.record();
    if (record.flags & service::kRegionSystemBit) volume.flags.Set(VolumeFlag::kSystem);
    if (record.flags & service::kRegionActiveBit) volume.flags.Set(VolumeFlag::kActive);
    const auto drive = drives_.find(record.disk_id);
    if (drive == drives_.end()) continue;
    CRegion& region =
        drive->second->AddRegion(record.start, record.length, RegionFlag::kDynamicExtent);
    CorrectFromExtents(region, extents);
    volume.AddExtent(region);
    placed_regions_.insert(record.id);
  }
}

void ModelRefresh::AddVolumes(VolumeList& volumes) {
  QueryBuffer buffer;
  for (const service::CVolume& source : cache_.GetVolumes()) {
    if (!LiesOnDynamicDisks(source)) continue;
    const service::VolumeRecord& record = source.record();
    CVolume& volume = *volumes.emplace_back(QueryDynamicVolume(
        NameInModel(source), record.size, record.status == service::kVolumeHealthy, buffer));
    volume.flags.Set(LayoutFlags(record.layout));
    if (const auto file_system = cache_.GetFileSystemCopy(source.GetFileSystemId())) {
      AddFileSystem(volume, *file_system);
    }
    AddExtents(volume, source);
  }
}

// A region in use whose volume is not in the model must not pass for unallocated, nor a disk of
// which the service lists nothing at all.
void ModelRefresh::ClaimUnexplainedSpace(CDrive& drive, service::ObjectId disk_id) const {
  const auto regions = cache_.GetRegionsOfDisk(disk_id);
  if (!regions || regions->empty()) return drive.claimed_ranges.push_back({0, drive.capacity});
  for (const service::CRegion& region : *regions) {
    if (region.IsFree() || placed_regions_.contains(region.GetId())) continue;
    drive.claimed_ranges.push_back(RangeAt(region.record().start, region.record().length));
  }
}

void ModelRefresh::CompleteDrives() const {
  for (const auto& [id, drive] : drives_) {
    ClaimUnexplainedSpace(*drive, id);
    drive->SetAlignment(base::kMiB);
    CompleteRegionList(drive);
  }
}

}  // namespace

void AddDynamicDisks(const service::ObjectCache& cache, DriveList& drives, VolumeList& volumes) {
  ModelRefresh refresh{cache};
  refresh.AdoptDynamicDrives(drives);
  refresh.AddAbsentDrives(drives);
  refresh.AddVolumes(volumes);
  refresh.CompleteDrives();
}

void SetStateFlags(CDrive& drive, const service::CDisk& disk) {
  const uint32_t status = disk.record().status;
  drive.flags.Clear(DriveFlag::kOnline | DriveFlag::kOffline);
  drive.flags.Set(disk.IsOnline() ? DriveFlag::kOnline : DriveFlag::kOffline);
  if (disk.IsForeign()) drive.flags.Set(DriveFlag::kForeign);
  if (status == service::kDiskNoMedia) drive.flags.Set(DriveFlag::kNoMedia);
  drive.flags.Set(AbsenceFlags(status));
}

std::wstring GetRegionDeviceName(const service::ObjectCache& cache, service::ObjectId id) {
  if (const auto volume = cache.GetVolumeCopy(id)) return volume->name();
  const auto region = cache.GetRegionCopy(id);
  const auto disk = region ? cache.GetDiskCopy(region->record().disk_id) : std::nullopt;
  if (!disk) return {};
  return disk->record().name + L"\\Partition" + std::to_wstring(region->record().partition_number);
}

}  // namespace storage
