#include "sdk/storage/model/model_order.h"

#include <tuple>

#include "sdk/storage/model/volume.h"

namespace storage {
namespace {

template <typename T, typename Key>
bool CompareBy(const T* a, const T* b, Key key) {
  if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
  return key(*a) < key(*b);
}

const CRegion* FirstExtent(const CVolume& volume) {
  return volume.extents.empty() ? nullptr : volume.extents.front();
}

}  // namespace

bool CompareRegionStart(const CRegion* a, const CRegion* b) {
  return CompareBy(a, b, [](const CRegion& region) { return region.start; });
}

bool CompareRegionOrder(const CRegion* a, const CRegion* b) {
  return CompareBy(a, b, [](const CRegion& region) {
    const bool has_drive = region.drive != nullptr;
    return std::tuple(has_drive, has_drive ? region.drive->disk_number : 0, region.start);
  });
}

bool CompareDriveOrder(const CDrive* a, const CDrive* b) {
  return CompareBy(a, b, [](const CDrive& drive) {
    return std::tuple(drive.IsDisk() ? DriveKind::kUninitialized : drive.kind, drive.disk_number);
  });
}

bool CompareVolumeOrder(const CVolume* a, const CVolume* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
  return CompareRegionOrder(FirstExtent(*a), FirstExtent(*b));
}

void SortStorageModel(DriveList& drives, VolumeList& volumes) {
  for (const auto& drive : drives) drive->Sort();
  SortBy(drives, CompareDriveOrder);
  SortBy(volumes, CompareVolumeOrder);
}

}  // namespace storage
