#include "sdk/dyndisk/vds/model_refresh.h"

#include <map>

#include "sdk/dyndisk/model_update.h"
#include "sdk/dyndisk/vds/look_ups.h"
#include "sdk/foundation/guid.h"
#include "sdk/storage/query/partition_alignment.h"
#include "sdk/storage/query/region_completion.h"

namespace storage::vds {
namespace {

VolumeFlags LayoutFlags(VDS_VOLUME_TYPE type) {
  switch (type) {
    case VDS_VT_SPAN:
      return VolumeFlag::kSpanned;
    case VDS_VT_STRIPE:
      return VolumeFlag::kStriped;
    case VDS_VT_MIRROR:
      return VolumeFlag::kMirrored;
    case VDS_VT_PARITY:
      return VolumeFlag::kRaid5;
    default:
      return {};
  }
}

VolumeFlags FlagsOf(const VDS_VOLUME_PROP& volume) {
  VolumeFlags flags = LayoutFlags(volume.type);
  if (volume.ulFlags & VDS_VF_SYSTEM_VOLUME) flags.Set(VolumeFlag::kSystem);
  if (volume.ulFlags & VDS_VF_BOOT_VOLUME) flags.Set(VolumeFlag::kActive);
  return flags;
}

// Whatever becomes of the volumes, their data is not called unallocated. Even an empty disk has an
// extent, a free one: without any, nothing is known of the disk.
void ClaimData(CDrive& drive, const Extents& extents) {
  if (extents.empty()) drive.claimed_ranges.push_back({0, drive.capacity});
  for (const VDS_DISK_EXTENT& extent : extents) {
    if (extent.type != VDS_DET_DATA) continue;
    drive.claimed_ranges.push_back(RangeAt(extent.ullOffset, extent.ullSize));
  }
}

HRESULT AddFileSystem(CVolume& volume, IVdsVolume& source) {
  const auto mounted = As<IVdsVolumeMF>(&source);
  if (!mounted) return E_NOINTERFACE;
  const Properties file_system{*mounted, &IVdsVolumeMF::GetFileSystemProperties};
  if (file_system && file_system->type != VDS_FST_UNKNOWN) {
    volume.SetClusters(file_system->ullTotalAllocationUnits,
                       file_system->ullAvailableAllocationUnits, file_system->ulAllocationUnitSize);
  }

  const auto paths = AccessPathsOf(*mounted);
  for (const std::wstring& path : paths) {
    if (path.front() != volume.drive_letter) volume.names.push_back({path, path});
  }
  return paths.result;
}

class ModelRefresh {
 public:
  ModelRefresh(IVdsService& service, DiskNumbers& numbers, DriveList& drives, VolumeList& volumes)
      : service_(service), numbers_(numbers), drives_(drives), volumes_(volumes) {}

  void AdoptDynamicDrives();
  void AddAbsentDrives();
  HRESULT AddVolume(IVdsVolume& source);
  void CompleteDrives() const;

 private:
  void Enter(CDrive& drive, const Disk& disk, const Extents& extents);

  IVdsService& service_;
  DiskNumbers& numbers_;
  DriveList& drives_;
  VolumeList& volumes_;
  std::map<GUID, CDrive*, basement::CompareGuidKey> known_;
  QueryBuffer buffer_;
};

void ModelRefresh::Enter(CDrive& drive, const Disk& disk, const Extents& extents) {
  drive.dynamic_disk_name = disk.pack.name;
  ClaimData(drive, extents);
  known_[disk.id] = &drive;
}

void ModelRefresh::AdoptDynamicDrives() {
  const std::vector<Disk> disks = CollectDisks(service_, numbers_);
  for (const auto& drive : drives_) {
    if (drive->kind != DriveKind::kDynamic) continue;
    const auto disk = MatchDisk(disks, *drive);
    if (!disk) continue;
    drive->flags = StateFlags(disk->status);
    if (disk->pack.foreign) drive->flags.Set(DriveFlag::kForeign);
    Enter(*drive, *disk, ExtentsOf(*disk->object));
    ClearBasicLayout(*drive);
  }
}

void ModelRefresh::AddAbsentDrives() {
  const auto provider = FindProvider(service_, /*dynamic=*/true);
  if (!provider) return;
  for (const Disk& disk : CollectDisks(*provider, numbers_)) {
    const bool absent = disk.status == VDS_DS_FAILED || disk.status == VDS_DS_MISSING;
    if (!absent || known_.contains(disk.id)) continue;
    CDrive& drive = AddAbsentDrive(drives_, NameById(disk.id), StateFlags(disk.status));
    const Extents extents = ExtentsOf(*disk.object);
    for (const VDS_DISK_EXTENT& extent : extents) drive.capacity += extent.ullSize;
    Enter(drive, disk, extents);
  }
}

// Does nothing for a volume that lies on none of the dynamic drives.
HRESULT ModelRefresh::AddVolume(IVdsVolume& source) {
  const auto properties = PropertiesOf(source);
  if (!properties) return properties.result();
  Extents extents = ExtentsOf(source);
  std::erase_if(extents, [this](const auto& extent) { return !known_.contains(extent.diskId); });
  if (extents.empty()) return extents.result;

  CVolume& volume = *volumes_.emplace_back(QueryDynamicVolume(
      NameOf(*properties), properties->ullSize, properties->health == VDS_H_HEALTHY, buffer_));
  volume.flags.Set(FlagsOf(*properties));
  for (const VDS_DISK_EXTENT& extent : extents) {
    CDrive& drive = *known_.at(extent.diskId);
    volume.AddExtent(drive.AddRegion(extent.ullOffset, extent.ullSize, RegionFlag::kDynamicExtent));
  }
  return AddFileSystem(volume, source);
}

void ModelRefresh::CompleteDrives() const {
  for (const auto& [id, drive] : known_) {
    ApplyVdsAlignment(drive);
    CompleteRegionList(drive);
  }
}

}  // namespace

HRESULT AddDynamicDisks(IVdsService& service, DiskNumbers& numbers, DriveList& drives,
                        VolumeList& volumes) {
  const auto sources = CollectVolumes(service);
  if (FAILED(sources.result)) return sources.result;

  ModelRefresh refresh{service, numbers, drives, volumes};
  refresh.AdoptDynamicDrives();
  refresh.AddAbsentDrives();
  HRESULT result = S_OK;
  for (const auto& source : sources) result = refresh.AddVolume(*source);
  refresh.CompleteDrives();
  return result;
}

}  // namespace storage::vds
