// The copies that the cache hands out.
#include "sdk/dyndisk/volumeclient/object_cache.h"

namespace volumeclient {

template <typename Object>
std::optional<Object> ObjectCache::Copy(ObjectId id) const {
  const base::ScopedLock lock{lock_};
  const Object* const object = Find<Object>(id);
  return object ? std::optional{*object} : std::nullopt;
}

template <typename Object>
std::vector<Object> ObjectCache::Copies() const {
  const base::ScopedLock lock{lock_};
  std::vector<Object> copies;
  for (const Object* const object : All<Object>()) copies.push_back(*object);
  return copies;
}

template <typename Object>
std::vector<Object> ObjectCache::Copies(const IdList& ids) const {
  const base::ScopedLock lock{lock_};
  std::vector<Object> copies;
  for (const ObjectId id : ids) {
    if (const Object* const object = Find<Object>(id)) copies.push_back(*object);
  }
  return copies;
}

template <typename Object, typename Query>
auto ObjectCache::Related(ObjectId id, Query query) const
    -> std::optional<decltype(query(Object{}))> {
  const base::ScopedLock lock{lock_};
  const Object* const object = Find<Object>(id);
  return object ? std::optional{query(*object)} : std::nullopt;
}

std::optional<CDisk> ObjectCache::GetDiskCopy(ObjectId id) const { return Copy<CDisk>(id); }

std::optional<CRegion> ObjectCache::GetRegionCopy(ObjectId id) const { return Copy<CRegion>(id); }

std::optional<CVolume> ObjectCache::GetVolumeCopy(ObjectId id) const { return Copy<CVolume>(id); }

std::optional<CFileSystem> ObjectCache::GetFileSystemCopy(ObjectId id) const {
  return Copy<CFileSystem>(id);
}

std::optional<CDriveLetter> ObjectCache::GetDriveLetterCopy(wchar_t letter) const {
  const base::ScopedLock lock{lock_};
  const CDriveLetter* const cached = FindDriveLetter(letter);
  return cached ? std::optional{*cached} : std::nullopt;
}

std::optional<CFileSystem> ObjectCache::GetFileSystemCopy(const CAccessPath& path,
                                                          CAccessPath::End end) const {
  const base::ScopedLock lock{lock_};
  return FindAccessPath(path) ? GetFileSystemCopy(path.GetFileSystemId(end)) : std::nullopt;
}

std::optional<CFileSystem> ObjectCache::GetFileSystemCopy(std::wstring_view path,
                                                          CAccessPath::End end) const {
  const base::ScopedLock lock{lock_};
  const CAccessPath* const cached = FindAccessPath(path);
  return cached ? GetFileSystemCopy(cached->GetFileSystemId(end)) : std::nullopt;
}

std::vector<CDisk> ObjectCache::GetDisks() const { return Copies<CDisk>(); }

std::vector<CVolume> ObjectCache::GetVolumes() const { return Copies<CVolume>(); }

std::vector<CFileSystem> ObjectCache::GetFileSystems() const { return Copies<CFileSystem>(); }

std::vector<CDriveLetter> ObjectCache::GetDriveLetters() const {
  const base::ScopedLock lock{lock_};
  return drive_letters_;
}

std::vector<CDriveLetter> ObjectCache::GetDriveLetters(bool assigned) const {
  std::vector<CDriveLetter> letters = GetDriveLetters();
  std::erase_if(letters,
                [&](const CDriveLetter& letter) { return letter.record().assigned != assigned; });
  return letters;
}

std::vector<CAccessPath> ObjectCache::GetAccessPaths() const {
  const base::ScopedLock lock{lock_};
  return access_paths_;
}

std::vector<CRegion> ObjectCache::GetRegions(const CDisk& disk) const {
  return Copies<CRegion>(disk.region_ids);
}

std::vector<CRegion> ObjectCache::GetRegions(const CVolume& volume) const {
  return Copies<CRegion>(volume.region_ids);
}

std::vector<CVolume> ObjectCache::GetVolumes(const CDisk& disk) const {
  return Copies<CVolume>(disk.volume_ids);
}

std::vector<CDisk> ObjectCache::GetDisks(const CVolume& volume) const {
  return Copies<CDisk>(volume.disk_ids);
}

std::vector<CRegion> ObjectCache::GetRegionsOfType(const CDisk& disk, RegionType type,
                                                   std::optional<RegionType> or_type) const {
  std::vector<CRegion> regions = GetRegions(disk);
  std::erase_if(regions, [&](const CRegion& region) {
    return region.GetType() != type && region.GetType() != or_type;
  });
  return regions;
}

std::vector<CRegion> ObjectCache::GetLogicalDrives(const CRegion& container) const {
  std::vector<CRegion> regions = Copies<CRegion>();
  std::erase_if(regions, [&](const CRegion& region) {
    return region.GetType() != RegionType::kLogical ||
           region.record().disk_id != container.record().disk_id ||
           region.record().start < container.record().start || region.GetEnd() > container.GetEnd();
  });
  return regions;
}

std::vector<CAccessPath> ObjectCache::GetAccessPaths(const CFileSystem& file_system,
                                                     CAccessPath::End end) const {
  std::vector<CAccessPath> paths = GetAccessPaths();
  std::erase_if(paths, [&](const CAccessPath& path) {
    return path.GetFileSystemId(end) != file_system.GetId();
  });
  return paths;
}

std::optional<std::vector<CRegion>> ObjectCache::GetRegionsOfDisk(ObjectId id) const {
  return Related<CDisk>(id, [this](const CDisk& disk) { return GetRegions(disk); });
}

std::optional<std::vector<CRegion>> ObjectCache::GetRegionsOfVolume(ObjectId id) const {
  return Related<CVolume>(id, [this](const CVolume& volume) { return GetRegions(volume); });
}

std::optional<std::vector<CVolume>> ObjectCache::GetVolumesOfDisk(ObjectId id) const {
  return Related<CDisk>(id, [this](const CDisk& disk) { return GetVolumes(disk); });
}

std::optional<std::vector<CDisk>> ObjectCache::GetDisksOfVolume(ObjectId id) const {
  return Related<CVolume>(id, [this](const CVolume& volume) { return GetDisks(volume); });
}

std::optional<std::vector<CRegion>> ObjectCache::GetRegionsOfType(
    ObjectId disk_id, RegionType type, std::optional<RegionType> or_type) const {
  return Related<CDisk>(disk_id,
                        [&](const CDisk& disk) { return GetRegionsOfType(disk, type, or_type); });
}

std::optional<std::vector<CRegion>> ObjectCache::GetLogicalDrives(ObjectId container_id) const {
  return Related<CRegion>(container_id,
                          [this](const CRegion& region) { return GetLogicalDrives(region); });
}

std::optional<std::vector<CAccessPath>> ObjectCache::GetAccessPaths(ObjectId file_system_id,
                                                                    CAccessPath::End end) const {
  return Related<CFileSystem>(file_system_id, [&](const CFileSystem& file_system) {
    return GetAccessPaths(file_system, end);
  });
}

size_t ObjectCache::CountPartitions(const CDisk& disk) const {
  return GetRegionsOfType(disk, RegionType::kPrimary, RegionType::kExtended).size();
}

}  // namespace volumeclient
