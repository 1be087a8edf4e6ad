// The service's notifications: a buffer of change records, each a header and an object's record.
#include "sdk/dyndisk/volumeclient/volume_client.h"
#include "sdk/foundation/communication.h"

namespace volumeclient {
namespace {

enum class ObjectType : uint32_t {
  kDisk = 1,
  kVolume = 2,
  kRegion = 3,
  kTask = 4,
  kDriveLetter = 5,
  kFileSystem = 6,
};

enum class Action : uint32_t { kAdded = 1, kDeleted = 2, kModified = 3 };

struct ChangeHeader {
  uint32_t size;  // With the header.
  ObjectType type;
  Action action;
};

enum class TaskState : uint32_t { kRunning = 2, kCompleted = 3 };

constexpr size_t kTaskPercentOffset = 32;
constexpr size_t kTaskStateOffset = 36;
constexpr int32_t kAllDone = 100;

void PostProgress(int32_t percent) {
  constexpr DWORD kInterval = 1000;
  static std::atomic<DWORD> last_posted = GetTickCount();
  const DWORD now = GetTickCount();
  if (now - last_posted <= kInterval) return;
  last_posted = now;
  basement::PostValue(basement::MessageCode::kWaitProgress, percent);
}

}  // namespace

struct CVolumeClient::Change {
  // Every record that can be deleted begins with its identifier.
  std::optional<ObjectId> Id() const {
    base::ByteReader reader{record};
    const auto id = reader.Read<ObjectId>();
    return reader.ok() ? std::optional{id} : std::nullopt;
  }

  ObjectType type;
  Action action;
  base::ByteSpan record;
};

// Only a damaged first record fails the call. A later one that runs out of the buffer ends the
// walk, and one that is too short for its own fields or texts is passed over.
HRESULT CVolumeClient::ObjectsChanged(DWORD byte_count, BYTE* buffer) {
  const base::ScopedLock held{lock()};
  if (IsBadReadPtr(buffer, byte_count)) return E_POINTER;
  base::ByteReader reader{{buffer, byte_count}};
  const auto first = reader.At<ChangeHeader>(0);
  if (!reader.ok() || first.size > byte_count) return E_INVALIDARG;
  try {
    for (;;) {
      const auto header = reader.Read<ChangeHeader>();
      if (header.size < sizeof header) return S_OK;
      const base::ByteSpan record = reader.ReadBytes(header.size - sizeof header);
      if (!reader.ok()) return S_OK;
      Apply({header.type, header.action, record});
    }
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

void CVolumeClient::Apply(const Change& change) {
  switch (change.type) {
    case ObjectType::kDisk:
      return ApplyTo<DiskRecord>(change, &CVolumeClient::RemoveCachedDisk);
    case ObjectType::kVolume:
      return ApplyTo<VolumeRecord>(change, &CVolumeClient::RemoveCachedVolume);
    case ObjectType::kFileSystem:
      return ApplyTo<FileSystemRecord>(change, &CVolumeClient::RemoveCachedFileSystem);
    case ObjectType::kRegion:
      return ApplyToRegion(change);
    case ObjectType::kTask:
      return ApplyToTask(change.record);
    case ObjectType::kDriveLetter:
      if (change.action == Action::kModified) ApplyTo<DriveLetterRecord>(change, nullptr);
      return;
  }
}

template <typename Record>
void CVolumeClient::ApplyTo(const Change& change, void (ObjectCache::*remove)(ObjectId)) {
  if (change.action == Action::kDeleted) {
    if (const auto id = change.Id()) (this->*remove)(*id);
  } else if (change.action == Action::kAdded || change.action == Action::kModified) {
    if (const auto record = ReadRecord<Record>(change.record, version_, Texts::kPacked)) {
      Update(*record);
    }
  }
}

// On a basic disk, the change of a region is the sign that an operation has ended.
void CVolumeClient::ApplyToRegion(const Change& change) {
  const auto id = change.Id();
  const auto find_disk = [&]() -> const CDisk* {
    const CRegion* const region = id ? FindRegion(*id) : nullptr;
    return region ? FindDisk(region->record().disk_id) : nullptr;
  };
  const CDisk* disk = find_disk();
  ApplyTo<RegionRecord>(change, &CVolumeClient::RemoveCachedRegion);
  if (change.action != Action::kDeleted) disk = find_disk();

  if (!disk || disk->IsDynamic()) return;
  const PartitionStyle style = disk->GetPartitionStyle();
  if (style == PartitionStyle::kMbr || style == PartitionStyle::kGpt) SignalTaskEnd();
}

void CVolumeClient::ApplyToTask(base::ByteSpan record) {
  base::ByteReader reader{record};
  const auto percent = reader.At<int32_t>(kTaskPercentOffset);
  const auto state = reader.At<TaskState>(kTaskStateOffset);
  // A service that tells the same progress again and again is not making any.
  const std::pair told{percent, static_cast<uint32_t>(state)};
  if (last_task_ != told) ++task_news_;
  last_task_ = told;
  if (state == TaskState::kRunning) PostProgress(percent);
  if (state == TaskState::kCompleted || (state == TaskState::kRunning && percent == kAllDone)) {
    SignalTaskEnd();
  }
}

}  // namespace volumeclient
