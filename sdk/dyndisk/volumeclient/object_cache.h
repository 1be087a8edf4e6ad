// Everything that the service has reported, and the links between those objects.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "sdk/dyndisk/volumeclient/objects.h"

namespace volumeclient {

// The public operations take the lock and give copies, which no later change touches. Their lists
// are in the order of the service's reports.
class ObjectCache {
 public:
  std::optional<CDisk> GetDiskCopy(ObjectId id) const;
  std::optional<CRegion> GetRegionCopy(ObjectId id) const;
  std::optional<CVolume> GetVolumeCopy(ObjectId id) const;
  std::optional<CFileSystem> GetFileSystemCopy(ObjectId id) const;
  std::optional<CDriveLetter> GetDriveLetterCopy(wchar_t letter) const;
  // The file system at one end of a cached access path.
  std::optional<CFileSystem> GetFileSystemCopy(const CAccessPath& path, CAccessPath::End end) const;
  std::optional<CFileSystem> GetFileSystemCopy(std::wstring_view path, CAccessPath::End end) const;

  std::vector<CDisk> GetDisks() const;
  std::vector<CVolume> GetVolumes() const;
  std::vector<CFileSystem> GetFileSystems() const;
  std::vector<CDriveLetter> GetDriveLetters() const;
  std::vector<CDriveLetter> GetDriveLetters(bool assigned) const;
  std::vector<CAccessPath> GetAccessPaths() const;

  // The objects related to one. The forms that take an identifier give nothing when it is unknown.
  std::vector<CRegion> GetRegions(const CDisk& disk) const;
  std::vector<CRegion> GetRegions(const CVolume& volume) const;
  std::vector<CVolume> GetVolumes(const CDisk& disk) const;
  std::vector<CDisk> GetDisks(const CVolume& volume) const;
  std::vector<CRegion> GetRegionsOfType(const CDisk& disk, RegionType type,
                                        std::optional<RegionType> or_type = {}) const;
  std::vector<CRegion> GetLogicalDrives(const CRegion& container) const;
  std::vector<CAccessPath> GetAccessPaths(const CFileSystem& file_system,
                                          CAccessPath::End end) const;

  std::optional<std::vector<CRegion>> GetRegionsOfDisk(ObjectId id) const;
  std::optional<std::vector<CRegion>> GetRegionsOfVolume(ObjectId id) const;
  std::optional<std::vector<CVolume>> GetVolumesOfDisk(ObjectId id) const;
  std::optional<std::vector<CDisk>> GetDisksOfVolume(ObjectId id) const;
  std::optional<std::vector<CRegion>> GetRegionsOfType(
      ObjectId disk_id, RegionType type, std::optional<RegionType> or_type = {}) const;
  std::optional<std::vector<CRegion>> GetLogicalDrives(ObjectId container_id) const;
  std::optional<std::vector<CAccessPath>> GetAccessPaths(ObjectId file_system_id,
                                                         CAccessPath::End end) const;

  // The primary and extended partitions of a disk: what fills its partition table.
  size_t CountPartitions(const CDisk& disk) const;

 protected:
  // All that follows expects the lock to be held.
  base::CriticalSection& lock() const { return lock_; }

  CLDMObject* FindObject(ObjectId id) const;
  CDisk* FindDisk(ObjectId id) const { return Find<CDisk>(id); }
  CRegion* FindRegion(ObjectId id) const { return Find<CRegion>(id); }
  CVolume* FindVolume(ObjectId id) const { return Find<CVolume>(id); }
  CFileSystem* FindFileSystem(ObjectId id) const { return Find<CFileSystem>(id); }
  CLogicalDisk* FindLogicalDisk(ObjectId id) const { return Find<CLogicalDisk>(id); }
  const CDriveLetter* FindDriveLetter(wchar_t letter) const;
  const CAccessPath* FindAccessPath(const CAccessPath& path) const;
  const CAccessPath* FindAccessPath(std::wstring_view text) const;

  // Filling the cache: add everything, then link it. An object replaces one with its identifier.
  void ClearAll();
  void ClearAccessPaths();
  void Add(std::unique_ptr<CLDMObject> object);
  void Add(const CDriveLetter& letter) { drive_letters_.push_back(letter); }
  void Add(const CAccessPath& path) { access_paths_.push_back(path); }
  void LinkFileSystems();
  void LinkRegions();
  void ApplyDriveLetters();
  void LinkAccessPaths();

  // Keeping it current: Update adds or modifies an object, and the links follow. A record whose
  // identifier belongs to an object of another kind is ignored.
  void Update(const DiskRecord& record);
  void Update(const RegionRecord& record);
  void Update(const VolumeRecord& record);
  void Update(const FileSystemRecord& record);
  void Update(const DriveLetterRecord& record);
  void RemoveCachedDisk(ObjectId id);
  void RemoveCachedRegion(ObjectId id);
  void RemoveCachedVolume(ObjectId id);
  void RemoveCachedFileSystem(ObjectId id);

 private:
  template <typename Object>
  Object* Find(ObjectId id) const {
    return dynamic_cast<Object*>(FindObject(id));
  }

  template <typename Object>
  std::vector<Object*> All() const;
  template <typename Object>
  std::optional<Object> Copy(ObjectId id) const;
  template <typename Object>
  std::vector<Object> Copies() const;
  template <typename Object>
  std::vector<Object> Copies(const IdList& ids) const;
  template <typename Object, typename Query>
  auto Related(ObjectId id, Query query) const -> std::optional<decltype(query(Object{}))>;

  template <typename Object>
  Object* ReplaceOrAdd(const typename Object::Record& record);
  void Erase(ObjectId id);
  CVolume* FindVolumeOf(const RegionRecord& region) const;
  CLogicalDisk* FindHolder(ObjectId id) const;

  mutable base::CriticalSection lock_;
  std::vector<std::unique_ptr<CLDMObject>> objects_;
  std::map<ObjectId, CLDMObject*> by_id_;
  std::vector<CDriveLetter> drive_letters_;
  std::vector<CAccessPath> access_paths_;
};

template <typename Object>
std::vector<Object*> ObjectCache::All() const {
  std::vector<Object*> all;
  for (const auto& object : objects_) {
    if (auto* const wanted = dynamic_cast<Object*>(object.get())) all.push_back(wanted);
  }
  return all;
}

}  // namespace volumeclient
