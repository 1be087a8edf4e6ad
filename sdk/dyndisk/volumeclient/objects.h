// The objects of the logical disk manager. Each owns all that it holds and can be copied freely.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdk/dyndisk/volumeclient/records.h"

namespace volumeclient {

enum class ObjectKind { kDisk, kRegion, kVolume, kFileSystem };

// Keeps its order, and may hold an identifier more than once.
class IdList {
 public:
  void Append(ObjectId id) { ids_.push_back(id); }
  void RemoveAll(ObjectId id) { std::erase(ids_, id); }
  bool Contains(ObjectId id) const { return std::ranges::find(ids_, id) != ids_.end(); }

  bool empty() const { return ids_.empty(); }
  auto begin() const { return ids_.begin(); }
  auto end() const { return ids_.end(); }

  bool operator==(const IdList&) const = default;

 private:
  std::vector<ObjectId> ids_;
};

// The service knows its drive letters in upper case.
constexpr wchar_t UpperCase(wchar_t letter) {
  return letter >= L'a' && letter <= L'z' ? letter - L'a' + L'A' : letter;
}

class CDriveLetter {
 public:
  using Record = DriveLetterRecord;

  explicit CDriveLetter(const Record& record = {}) : record_(record) {}

  const Record& record() const { return record_; }
  bool operator==(const CDriveLetter&) const = default;

 private:
  Record record_;
};

class CAccessPath {
 public:
  using Record = AccessPathRecord;

  // The two file systems of a path: the one that it lives on and the one that it leads to.
  enum class End { kFirst, kSecond };

  explicit CAccessPath(Record record = {}) : record_(std::move(record)) {}

  const Record& record() const { return record_; }
  ObjectId GetFileSystemId(End end) const {
    return end == End::kFirst ? record_.first_id : record_.second_id;
  }
  bool operator==(const CAccessPath&) const = default;

 private:
  Record record_;
};

// What the service names by an identifier.
class CLDMObject {
 public:
  virtual ObjectKind GetObjectKind() const = 0;
  virtual ObjectId GetId() const = 0;
  virtual ObjectState GetLastKnownState() const = 0;
  virtual ~CLDMObject() = default;

  bool operator==(const CLDMObject&) const = default;
};

// An object that answers from its copy of the service's record.
template <typename Base, ObjectKind kKind, typename ServiceRecord>
class Recorded : public Base {
 public:
  using Record = ServiceRecord;

  ObjectKind GetObjectKind() const override { return kKind; }
  ObjectId GetId() const override { return record_.id; }
  ObjectState GetLastKnownState() const override { return record_.state; }

  const Record& record() const { return record_; }
  // What links the object to others stays.
  void SetRecord(Record record) { record_ = std::move(record); }

  bool operator==(const Recorded&) const = default;

 protected:
  explicit Recorded(Record record) : record_(std::move(record)) {}

 private:
  Record record_;
};

class CFileSystem final : public Recorded<CLDMObject, ObjectKind::kFileSystem, FileSystemRecord> {
 public:
  explicit CFileSystem(Record record = {}) : Recorded(std::move(record)) {}

  // The access paths that have this file system at the given end.
  const std::vector<CAccessPath>& access_paths(CAccessPath::End end) const {
    return access_paths_[static_cast<size_t>(end)];
  }
  void AddAccessPath(CAccessPath::End end, const CAccessPath& path) {
    access_paths_[static_cast<size_t>(end)].push_back(path);
  }
  void ClearAccessPaths() { access_paths_ = {}; }

  bool operator==(const CFileSystem&) const = default;

 private:
  std::array<std::vector<CAccessPath>, 2> access_paths_;
};

// What can hold a file system and a drive letter: a disk, a region or a volume.
class CLogicalDisk : public CLDMObject {
 public:
  // Both are 0 when there is none.
  virtual ObjectId GetFileSystemId() const { return file_system_id_; }
  wchar_t GetDriveLetter() const { return drive_letter_; }

  void SetDriveLetter(wchar_t letter) { drive_letter_ = letter; }
  void SetDriveLetter(const CDriveLetter& letter) { drive_letter_ = letter.record().letter; }
  void SetFileSystem(const CFileSystem& file_system) { file_system_id_ = file_system.GetId(); }
  void SetFileSystemId(ObjectId id) { file_system_id_ = id; }

  bool operator==(const CLogicalDisk& other) const {
    return drive_letter_ == other.drive_letter_ && GetFileSystemId() == other.GetFileSystemId();
  }

 private:
  ObjectId file_system_id_ = 0;
  wchar_t drive_letter_ = 0;
};

// How a disk, or the share of it that a volume is to take, is named to the service.
struct DiskDescription {
  ObjectId id;
  uint64_t size;
  uint64_t reserved;
  ObjectState state;
};
static_assert(sizeof(DiskDescription) == 32);

class CDisk final : public Recorded<CLogicalDisk, ObjectKind::kDisk, DiskRecord> {
 public:
  explicit CDisk(Record record = {}) : Recorded(std::move(record)) {}

  DiskType GetKind() const { return record().type; }
  bool IsDynamic() const { return GetKind() == DiskType::kDynamic; }
  bool IsOnline() const { return (record().status & kDiskOnlineBit) != 0; }
  bool IsForeign() const { return (record().status & kDiskForeignBit) != 0; }
  PartitionStyle GetPartitionStyle() const { return record().table.style; }
  // The space left for dynamic volumes.
  uint64_t GetFreeBytes() const { return IsDynamic() ? record().free_bytes : 0; }

  DiskDescription Describe() const { return DescribeMember(record().size); }
  DiskDescription DescribeMember(uint64_t size) const {
    return {.id = GetId(), .size = size, .reserved = 0, .state = GetLastKnownState()};
  }

  bool operator==(const CDisk&) const = default;

  IdList region_ids;
  IdList volume_ids;
};

struct RegionDescription {
  ObjectId id;
  RegionType type;
  uint32_t padding;
  ObjectId disk_id;
  uint64_t start;
  uint64_t length;
  ObjectState state;
};
static_assert(sizeof(RegionDescription) == 48);

class CRegion final : public Recorded<CLogicalDisk, ObjectKind::kRegion, RegionRecord> {
 public:
  explicit CRegion(const Record& record = {}) : Recorded(record) {
    SetFileSystemId(record.file_system_id);
  }

  RegionType GetType() const { return record().type; }
  bool IsFree() const {
    return GetType() == RegionType::kFree || GetType() == RegionType::kFreeInExtended;
  }
  uint64_t GetEnd() const { return record().start + record().length; }
  bool HasVolume() const { return record().volume_id != 0; }

  RegionDescription Describe() const { return DescribeAs(GetType(), record().length); }
  // Names a partition that is to be made at the start of this region.
  RegionDescription DescribeAs(RegionType type, uint64_t length) const {
    return {.id = GetId(),
            .type = type,
            .padding = 0,
            .disk_id = record().disk_id,
            .start = record().start,
            .length = length,
            .state = GetLastKnownState()};
  }

  bool operator==(const CRegion&) const = default;
};

class CVolume final : public Recorded<CLogicalDisk, ObjectKind::kVolume, VolumeRecord> {
 public:
  explicit CVolume(const Record& record = {}, std::wstring name = {})
      : Recorded(record), name_(std::move(name)) {}

  ObjectId GetFileSystemId() const override { return record().file_system_id; }
  bool IsDynamic() const { return record().type == kDynamicVolumeType; }
  bool IsDynamic(VolumeLayout layout) const { return IsDynamic() && record().layout == layout; }

  // The GUID path. Empty when the volume has none, or is known from a notification only.
  const std::wstring& name() const { return name_; }

  // The name is not compared.
  bool operator==(const CVolume& other) const {
    return Recorded::operator==(other) && disk_ids == other.disk_ids &&
           region_ids == other.region_ids;
  }

  IdList disk_ids;
  IdList region_ids;

 private:
  std::wstring name_;
};

}  // namespace volumeclient
