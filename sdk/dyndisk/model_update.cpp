#include "sdk/dyndisk/model_update.h"

#include "sdk/storage/query/volume_functional.h"

namespace storage {

void ClearBasicLayout(CDrive& drive) {
  const auto is_visible = [](const CVolume& volume) {
    return !volume.flags.Has(VolumeFlag::kHidden);
  };
  for (size_t i = drive.regions.size(); i-- > 0;) {
    const CRegion& region = *drive.regions[i];
    if (!region.flags.Has(kSystemRegions) || (region.volume && is_visible(*region.volume))) {
      drive.DeleteRegion(region);
    }
  }
  std::erase_if(drive.volumes, [&](const auto& volume) { return is_visible(*volume); });
  if (drive.flags.Has(DriveFlag::kForeign) || !drive.flags.Has(DriveFlag::kOnline)) {
    drive.claimed_ranges.push_back({0, drive.capacity});
  }
}

CDrive& AddAbsentDrive(DriveList& drives, const basement::CUString& name, DriveFlags why) {
  auto drive = std::make_unique<CDrive>();
  drive->name = name;
  drive->kind = DriveKind::kDynamic;
  drive->flags = why | DriveFlag::kOffline;
  drive->disk_number = UnusedDiskNumber(drives, drives.size() + 1);
  return *drives.emplace_back(std::move(drive));
}

std::shared_ptr<CVolume> QueryDynamicVolume(const basement::CUString& name, uint64_t size,
                                            bool healthy, QueryBuffer& buffer) {
  const auto volume = std::make_shared<CVolume>();
  volume->name = name;
  volume->flags = VolumeFlag::kDynamic;
  volume->state = VolumeState::kReady;
  CDiskVolumeFunctional{}.QueryDevice(volume.get(), &volume->name, &buffer);
  // Without a file system the query adds up the extents, mirror halves and parity included.
  if (volume->capacity == 0 || volume->total_clusters == 0) volume->capacity = size;
  if (!healthy) volume->state = VolumeState::kUnhealthy;
  return volume;
}

}  // namespace storage
