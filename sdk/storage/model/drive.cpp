#include "sdk/storage/model/drive.h"

#include <algorithm>
#include <tuple>

#include "sdk/storage/model/model_order.h"
#include "sdk/storage/model/volume.h"

namespace storage {

CRegion& CDrive::AddRegion(uint64_t start, uint64_t length, RegionFlags region_flags) {
  return *regions.emplace_back(
      std::make_unique<CRegion>(CRegion{start, length, region_flags, disk_number, nullptr, this}));
}

void CDrive::DeleteRegions() {
  while (!regions.empty()) DeleteRegion(*regions.back());
}

void CDrive::DeleteRegion(const CRegion& region) {
  const CVolume* const volume = region.volume;
  if (region.volume != nullptr) std::erase(region.volume->extents, &region);
  std::erase_if(regions, [&](const auto& own) { return own.get() == &region; });

  if (std::ranges::none_of(regions, [&](const auto& own) { return own->volume == volume; })) {
    std::erase_if(volumes, [&](const auto& own) { return own.get() == volume; });
  }
}

void CDrive::Sort() {
  SortBy(regions, CompareRegionStart);
  for (const auto& volume : volumes) SortBy(volume->extents, CompareRegionStart);
  SortBy(volumes, CompareVolumeOrder);
}

uint32_t CDrive::PrimaryPartitionCount() const {
  if (kind != DriveKind::kBasicMbr) return 0;
  return std::ranges::count_if(regions, [](const auto& region) {
    return region->flags.Has(RegionFlag::kPartition) && !region->flags.Has(RegionFlag::kInExtended);
  });
}

bool CDrive::HasExtendedPartition() const {
  return kind == DriveKind::kBasicMbr && std::ranges::any_of(regions, [](const auto& region) {
           return region->flags.Has(RegionFlag::kExtended | RegionFlag::kInExtended);
         });
}

CRegion* CDrive::FindFreeRegionBefore(const CRegion* region) const {
  if (kind != DriveKind::kBasicMbr || region == nullptr) return nullptr;
  bool passed = false;
  for (size_t i = regions.size(); i-- > 0;) {
    const auto& own = regions[i];
    if (passed && own->flags == RegionFlag::kGap) return own.get();
    passed = passed || own->IsSamePlace(*region);
  }
  return nullptr;
}

bool CDrive::HasRegion(const CRegion* region) const {
  return region != nullptr &&
         std::ranges::any_of(regions, [&](const auto& own) { return *own == *region; });
}

bool CDrive::SharesRegionWithVolume(const CVolume* volume) const {
  return volume != nullptr &&
         std::ranges::any_of(volume->extents, [&](CRegion* extent) { return HasRegion(extent); });
}

bool CDrive::IsSameDrive(const CDrive& other) const {
  const auto identity = [](const CDrive& d) {
    return std::tie(d.disk_number, d.path_id, d.bus_type, d.lun, d.port, d.model);
  };
  return identity(*this) == identity(other);
}

bool CDrive::operator==(const CDrive& other) const {
  const auto rest = [](const CDrive& d) {
    return std::tie(d.capacity, d.bytes_per_track, d.bytes_per_cylinder, d.bytes_per_sector,
                    d.sector_count, d.removable, d.virtual_disk, d.virtual_disk_id, d.kind, d.name,
                    d.product_revision, d.serial_number, d.dynamic_disk_name);
  };
  return IsSameDrive(other) && rest(*this) == rest(other);
}

uint32_t GetDriveAlignment(const CDrive* drive, AlignmentKind which) {
  if (drive == nullptr) return 0;
  if (which == AlignmentKind::kPartition) return drive->partition_alignment;
  return which == AlignmentKind::kTrack ? drive->bytes_per_track : 0;
}

uint32_t UnusedDiskNumber(const DriveList& drives, uint32_t wanted) {
  const auto has_wanted = [&](const auto& drive) {
    return drive->IsDisk() && drive->disk_number == wanted;
  };
  while (std::ranges::any_of(drives, has_wanted)) ++wanted;
  return wanted;
}

}  // namespace storage
