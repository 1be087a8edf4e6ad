#include "tests/machine/services/vds_view.h"

#include <algorithm>

namespace machine::vds {
namespace {

constexpr HRESULT kObjectNotFound = 0x80042405;

enum IdKind : uint16_t { kDiskId = 1, kVolumeId, kPlexId, kPackId };

GUID MakeId(IdKind kind, uint32_t number) {
  return {number, kind, 0x4D50, {0x81, 2, 3, 4, 5, 6, 7, 8}};
}

VolumeInfo DescribePartition(const ManagedDisk& disk, const Volume& volume) {
  const GUID plex = MakeId(kPlexId, volume.guid().Data1);
  const Extent extent{&disk, {volume.offset(), volume.size()}, false, volume.guid(), plex};
  return {volume.guid(), &volume, nullptr, volume.size(), {{plex, {extent}}}};
}

}  // namespace

GUID View::Id(const ManagedDisk& disk) { return MakeId(kDiskId, disk.serial); }
GUID View::Id(const DynamicVolume& volume) { return MakeId(kVolumeId, volume.serial()); }
GUID View::Id(const Pack& pack) { return MakeId(kPackId, std::hash<std::wstring>{}(pack.name)); }

Pack View::PackOf(const ManagedDisk& disk) {
  if (disk.dynamic) return {true, disk.group};
  if (disk.device->table().style == PARTITION_STYLE_RAW) return {};
  return {false, L"Basic" + std::to_wstring(disk.serial)};
}

// Each half of a mirror is a plex. Any other volume has one.
VolumeInfo View::Describe(DynamicVolume& volume) {
  VolumeInfo info{Id(volume), volume.IsRunning() ? &volume : nullptr, &volume, volume.size(), {}};
  for (const DynamicExtent& extent : volume.extents) {
    if (info.plexes.empty() || volume.layout == Layout::kMirrored) {
      info.plexes.push_back({MakeId(kPlexId, extent.serial), {}});
    }
    Plex& plex = info.plexes.back();
    plex.extents.push_back({extent.disk, {extent.offset, extent.length}, false, info.id, plex.id});
  }
  return info;
}

std::vector<Pack> View::Packs(bool dynamic) const {
  std::vector<Pack> packs;
  for (const ManagedDisk* const disk : disks_.disks()) {
    const Pack pack = PackOf(*disk);
    if (pack.dynamic == dynamic && pack != Pack{} && std::ranges::count(packs, pack) == 0) {
      packs.push_back(pack);
    }
  }
  return packs;
}

std::vector<ManagedDisk*> View::Disks(const Pack& pack) const {
  std::vector<ManagedDisk*> disks = disks_.disks();
  std::erase_if(disks, [&](const ManagedDisk* disk) { return PackOf(*disk) != pack; });
  return disks;
}

std::vector<VolumeInfo> View::Volumes(const Pack& pack) const {
  std::vector<VolumeInfo> volumes;
  for (DynamicVolume* const volume : disks_.volumes()) {
    if (PackOf(*volume->extents.front().disk) == pack) volumes.push_back(Describe(*volume));
  }
  if (pack.dynamic) return volumes;
  for (const ManagedDisk* const disk : Disks(pack)) {
    for (const Volume* const volume : disk->device->volumes()) {
      volumes.push_back(DescribePartition(*disk, *volume));
    }
  }
  return volumes;
}

std::vector<Extent> View::Extents(const ManagedDisk& disk) const {
  std::vector<Extent> extents;
  for (const VolumeInfo& volume : Volumes(PackOf(disk))) {
    for (const Plex& plex : volume.plexes) {
      std::ranges::copy_if(plex.extents, std::back_inserter(extents),
                           [&](const Extent& extent) { return extent.disk == &disk; });
    }
  }
  if (disk.dynamic) {
    for (const Range& range : disks_.FreeRanges(disk)) extents.push_back({&disk, range, true});
  }
  std::ranges::sort(extents, {}, [](const Extent& extent) { return extent.range.offset; });
  return extents;
}

ManagedDisk& View::FindDisk(const GUID& id) const {
  for (ManagedDisk* const disk : disks_.disks()) {
    if (Id(*disk) == id) return *disk;
  }
  throw Refusal{kObjectNotFound};
}

DynamicVolume& View::FindVolume(const GUID& id) const {
  for (DynamicVolume* const volume : disks_.volumes()) {
    if (Id(*volume) == id) return *volume;
  }
  throw Refusal{kObjectNotFound};
}

}  // namespace machine::vds
