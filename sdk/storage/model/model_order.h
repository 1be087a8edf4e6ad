// The orders of the storage model. In each of them null comes before any object.
#pragma once

#include <algorithm>
#include <memory>

#include "sdk/storage/model/storage_object.h"

namespace storage {

bool CompareRegionStart(const CRegion* a, const CRegion* b);

// By the number of the drive, then by start. A region without a drive comes first.
bool CompareRegionOrder(const CRegion* a, const CRegion* b);

// Disks, then CD/DVD drives, then floppy drives; each group by number.
bool CompareDriveOrder(const CDrive* a, const CDrive* b);

// By the first extents. A volume without extents comes first.
bool CompareVolumeOrder(const CVolume* a, const CVolume* b);

// Sorts a list of pointers of any kind. Equal elements keep their order.
template <typename List, typename Compare>
void SortBy(List& list, Compare before) {
  std::ranges::stable_sort(list, before, [](const auto& item) { return std::to_address(item); });
}

// Sorts every drive's contents and both lists.
void SortStorageModel(DriveList& drives, VolumeList& volumes);

}  // namespace storage
