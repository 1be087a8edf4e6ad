/*
 * Derives a volume's size, drive kind and partition key from its extents, and keeps the links
 * between volume, regions and drives in step. AddExtent and LinkRegions set a region's volume
 * pointer and enter a shared pointer on its drive; UnlinkRegions takes both back. All three need a
 * volume that a shared_ptr owns, since shared_from_this throws otherwise.
 */
#include "sdk/storage/model/volume.h"

#include <algorithm>
#include <tuple>

namespace storage {

RegionFlags CVolume::GetFirstExtentFlags() const {
  return extents.empty() ? RegionFlags{} : extents.front()->flags;
}

uint64_t CVolume::Size() const {
  if (extents.empty()) return capacity;
  uint64_t size = 0;
  for (const CRegion* extent : extents) size += extent->length;
  return size;
}

basement::CUString CVolume::GetMountedDeviceId() const {
  const auto pair = std::ranges::find(names, serial_number, &FileFunctions::CNamePair::value);
  return pair == names.end() ? basement::CUString() : pair->second_name;
}

DriveKind CVolume::GetDriveKind() const {
  // Without extents there is no drive to ask, so the flag decides.
  if (extents.empty() && flags.Has(VolumeFlag::kDynamic)) return DriveKind::kDynamic;
  for (const CRegion* extent : extents) {
    const CDrive* drive = extent->drive;
    if (drive != nullptr && drive->kind != DriveKind::kUninitialized) return drive->kind;
  }
  return DriveKind::kUninitialized;
}

PartitionKey CVolume::GetPartitionKey() const {
  const CDrive* drive = extents.empty() ? nullptr : extents.front()->drive;
  if (drive == nullptr || drive->kind != DriveKind::kBasicMbr) return {};
  return {extents.front()->start, drive->mbr_signature};
}

void CVolume::SetClusters(uint64_t total, uint64_t free, uint32_t cluster_size) {
  total_clusters = total;
  free_clusters = free;
  bytes_per_cluster = cluster_size;
  // More free than total clusters count as none used instead of wrapping around: total 100 and
  // free 120 give 0. Total 1,000 and free 400 with clusters of 4,096 bytes give 2,457,600.
  used_bytes = (total - std::min(free, total)) * cluster_size;
}

void CVolume::AddExtent(CRegion& region) {
  extents.push_back(&region);
  // Goes over the earlier extents again, which adds no second entry, as a drive that already lists
  // the volume is skipped.
  LinkRegions();
}

// Drives know a volume by its address: two that could not be queried may be equal in every value.
void CVolume::LinkRegions() {
  const std::shared_ptr<CVolume> self = shared_from_this();
  for (CRegion* extent : extents) {
    if (CDrive* drive = extent->drive; drive && std::ranges::count(drive->volumes, self) == 0) {
      drive->volumes.push_back(self);
    }
    extent->volume = this;
  }
}

void CVolume::UnlinkRegions() {
  // Keeps this volume alive through the loop, where erasing the last drive's share could otherwise
  // destroy it midway.
  const std::shared_ptr<CVolume> self = shared_from_this();
  for (CRegion* extent : extents) {
    extent->volume = nullptr;
    if (extent->drive != nullptr) std::erase(extent->drive->volumes, self);
  }
}

bool CVolume::IsSameVolume(const CVolume& other) const {
  // The tuples hold references, so no text is copied. The extents take no part in the comparison.
  const auto values = [](const CVolume& v) {
    return std::tie(v.capacity, v.total_clusters, v.free_clusters, v.bytes_per_cluster,
                    v.used_bytes, v.flags, v.boot_indicator, v.partition_type, v.file_system,
                    v.serial_number, v.creation_time, v.partition_number, v.drive_letter,
                    v.guid_path, v.label, v.name);
  };
  return values(*this) == values(other);
}

void CopyVolumeProperties(CVolume& target, const CVolume& source) {
  static_cast<VolumeProperties&>(target) = static_cast<const VolumeProperties&>(source);
  target.name = source.name;
}

}  // namespace storage
