// Filling the cache and keeping its links true.
#include "sdk/dyndisk/volumeclient/object_cache.h"

#include <algorithm>

namespace volumeclient {
namespace {

template <typename List, typename Predicate>
auto* FindIf(List& list, Predicate matches) {
  const auto found = std::ranges::find_if(list, matches);
  return found == list.end() ? nullptr : &*found;
}

auto HasLetter(wchar_t letter) {
  return [letter](const CDriveLetter& cached) { return cached.record().letter == letter; };
}

}  // namespace

CLDMObject* ObjectCache::FindObject(ObjectId id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

// The service may list a volume with the identifier 0. In a link, 0 still means none.
CVolume* ObjectCache::FindVolumeOf(const RegionRecord& region) const {
  return region.volume_id == 0 ? nullptr : FindVolume(region.volume_id);
}

CLogicalDisk* ObjectCache::FindHolder(ObjectId id) const {
  return id == 0 ? nullptr : FindLogicalDisk(id);
}

const CDriveLetter* ObjectCache::FindDriveLetter(wchar_t letter) const {
  return FindIf(drive_letters_, HasLetter(letter));
}

const CAccessPath* ObjectCache::FindAccessPath(const CAccessPath& path) const {
  return FindIf(access_paths_, [&](const CAccessPath& cached) { return cached == path; });
}

const CAccessPath* ObjectCache::FindAccessPath(std::wstring_view text) const {
  return FindIf(access_paths_,
                [&](const CAccessPath& cached) { return cached.record().text == text; });
}

void ObjectCache::ClearAll() {
  by_id_.clear();
  objects_.clear();
  drive_letters_.clear();
  access_paths_.clear();
}

void ObjectCache::ClearAccessPaths() {
  for (CFileSystem* const file_system : All<CFileSystem>()) file_system->ClearAccessPaths();
  access_paths_.clear();
}

void ObjectCache::Add(std::unique_ptr<CLDMObject> object) {
  Erase(object->GetId());
  CLDMObject& added = *objects_.emplace_back(std::move(object));
  by_id_.emplace(added.GetId(), &added);
}

void ObjectCache::Erase(ObjectId id) {
  if (by_id_.erase(id) == 0) return;
  std::erase_if(objects_, [id](const auto& object) { return object->GetId() == id; });
}

void ObjectCache::LinkFileSystems() {
  for (const CFileSystem* const file_system : All<CFileSystem>()) {
    if (CLogicalDisk* const holder = FindHolder(file_system->record().holder_id)) {
      holder->SetFileSystem(*file_system);
    } else {
      Erase(file_system->GetId());
    }
  }
}

void ObjectCache::LinkRegions() {
  for (const CRegion* const region : All<CRegion>()) {
    CDisk* const disk = FindDisk(region->record().disk_id);
    if (!disk) continue;
    disk->region_ids.Append(region->GetId());
    if (CVolume* const volume = FindVolumeOf(region->record())) {
      disk->volume_ids.Append(volume->GetId());
      volume->region_ids.Append(region->GetId());
      volume->disk_ids.Append(disk->GetId());
    }
  }
}

void ObjectCache::ApplyDriveLetters() {
  for (const CDriveLetter& letter : drive_letters_) {
    CLogicalDisk* const holder = FindHolder(letter.record().object_id);
    if (holder && letter.record().assigned) holder->SetDriveLetter(letter);
  }
}

void ObjectCache::LinkAccessPaths() {
  for (const CAccessPath& path : access_paths_) {
    CFileSystem* const first = FindFileSystem(path.record().first_id);
    CFileSystem* const second = FindFileSystem(path.record().second_id);
    if (!first || !second) continue;
    first->AddAccessPath(CAccessPath::End::kFirst, path);
    second->AddAccessPath(CAccessPath::End::kSecond, path);
  }
}

// Null when the identifier belongs to an object of another kind.
template <typename Object>
Object* ObjectCache::ReplaceOrAdd(const typename Object::Record& record) {
  if (!FindObject(record.id)) Add(std::make_unique<Object>(record));
  Object* const object = Find<Object>(record.id);
  if (object) object->SetRecord(record);
  return object;
}

void ObjectCache::Update(const DiskRecord& record) { ReplaceOrAdd<CDisk>(record); }

void ObjectCache::Update(const VolumeRecord& record) { ReplaceOrAdd<CVolume>(record); }

void ObjectCache::Update(const RegionRecord& record) {
  const CRegion* const known = FindRegion(record.id);
  CVolume* const old_volume = known ? FindVolumeOf(known->record()) : nullptr;
  CRegion* const region = ReplaceOrAdd<CRegion>(record);
  if (!region) return;
  region->SetFileSystemId(record.file_system_id);

  CDisk* const disk = FindDisk(record.disk_id);
  if (disk && !known) disk->region_ids.Append(record.id);
  CVolume* const volume = FindVolumeOf(record);
  if (volume == old_volume) return;
  if (old_volume) old_volume->region_ids.RemoveAll(record.id);
  if (volume) volume->region_ids.Append(record.id);
}

void ObjectCache::Update(const FileSystemRecord& record) {
  const CFileSystem* const known = FindFileSystem(record.id);
  CLogicalDisk* const holder = FindHolder(record.holder_id);
  if (!known && (record.id == 0 || !holder)) return;
  CLogicalDisk* const old_holder = known ? FindHolder(known->record().holder_id) : nullptr;
  if (!ReplaceOrAdd<CFileSystem>(record) || holder == old_holder) return;
  if (old_holder) old_holder->SetFileSystemId(0);
  if (holder) holder->SetFileSystemId(record.id);
}

void ObjectCache::Update(const DriveLetterRecord& record) {
  CDriveLetter* known = FindIf(drive_letters_, HasLetter(record.letter));
  if (!known) known = &drive_letters_.emplace_back();
  CLogicalDisk* const old_holder = FindHolder(known->record().object_id);
  CLogicalDisk* const holder = FindHolder(record.object_id);
  *known = CDriveLetter{record};
  if (holder == old_holder) return;
  if (old_holder) old_holder->SetDriveLetter(0);
  if (holder) holder->SetDriveLetter(*known);
}

void ObjectCache::RemoveCachedDisk(ObjectId id) {
  const CDisk* const disk = FindDisk(id);
  if (!disk) return;
  // Each removal shortens the disk's own list.
  for (const ObjectId region_id : IdList{disk->region_ids}) RemoveCachedRegion(region_id);
  for (const ObjectId volume_id : disk->volume_ids) {
    if (CVolume* const volume = FindVolume(volume_id)) volume->disk_ids.RemoveAll(id);
  }
  Erase(id);
}

void ObjectCache::RemoveCachedRegion(ObjectId id) {
  const CRegion* const region = FindRegion(id);
  if (!region) return;
  if (CDisk* const disk = FindDisk(region->record().disk_id)) disk->region_ids.RemoveAll(id);
  if (CVolume* const volume = FindVolumeOf(region->record())) volume->region_ids.RemoveAll(id);
  Erase(id);
}

void ObjectCache::RemoveCachedVolume(ObjectId id) {
  const CVolume* const volume = FindVolume(id);
  if (!volume) return;
  for (const ObjectId disk_id : volume->disk_ids) {
    if (CDisk* const disk = FindDisk(disk_id)) disk->volume_ids.RemoveAll(id);
  }
  Erase(id);
}

void ObjectCache::RemoveCachedFileSystem(ObjectId id) {
  const CFileSystem* const file_system = FindFileSystem(id);
  if (!file_system) return;
  if (CLogicalDisk* const holder = FindHolder(file_system->record().holder_id)) {
    holder->SetFileSystemId(0);
  }
  Erase(id);
}

}  // namespace volumeclient
