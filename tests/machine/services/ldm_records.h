// The records of the logical disk manager's volume-client service, laid out byte by byte.
#pragma once

#include <string>
#include <vector>

#include "tests/machine/services/com.h"

namespace machine::ldm {

enum Version { kFirst, kThird };

enum DiskStyle : uint32_t { kNoStyle, kMbrStyle, kGptStyle };

// A record's fixed part, and the texts that belong to it.
struct RawRecord {
  base::Bytes fixed;
  size_t texts_offset = 0;
  std::vector<base::Bytes> texts{};

  // For an array: with pointers to the texts, in task memory.
  base::Bytes WithPointers(ComRuntime& com) const;
  // For a notification: with the texts in place of their pointers.
  base::Bytes Packed() const;
};

struct DiskInfo {
  enum Type : uint32_t { kDynamic = 1, kBasic = 4 };
  static constexpr uint32_t kOnline = 0x1;
  static constexpr uint32_t kFailed = 0x8;
  static constexpr uint32_t kOffline = 0x10;
  static constexpr uint32_t kMissing = 0x20;
  static constexpr uint32_t kForeign = 0x200;

  uint64_t id = 0;
  uint64_t state = 0;
  uint64_t size = 0;
  uint64_t free = 0;
  uint32_t type = kDynamic;
  uint32_t status = kOnline;
  uint32_t style = kMbrStyle;
  GUID identity{};  // of an MBR disk, the first four bytes
  uint32_t port = 0;
  uint32_t path = 0;
  uint32_t target = 0;
  uint32_t lun = 0;
  std::wstring name{};
  std::wstring group{};

  RawRecord Encode(Version version) const;
};

struct RegionInfo {
  enum Type : uint32_t { kFree = 1, kFreeInExtended, kPrimary, kLogical, kExtended, kExtent };
  static constexpr uint32_t kSystem = 0x2;
  static constexpr uint32_t kActive = 0x40;

  uint64_t id = 0;
  uint64_t state = 0;
  uint64_t disk = 0;
  uint64_t volume = 0;
  uint64_t file_system = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  uint32_t type = kFree;
  uint32_t style = kMbrStyle;
  uint32_t mbr_type = 0;
  GUID gpt_type{};
  std::wstring gpt_name{};
  uint32_t flags = 0;
  uint32_t number = 0;

  RawRecord Encode(Version version) const;
};

struct VolumeInfo {
  enum Type : uint32_t { kDynamic = 4 };
  enum Form : uint32_t { kSimple = 2, kSpanned, kMirrored, kStriped, kRaid5 };
  enum Status : uint32_t { kHealthy = 1, kFailed };

  uint64_t id = 0;
  uint64_t state = 0;
  uint32_t type = kDynamic;
  uint32_t layout = kSimple;
  uint64_t size = 0;
  uint64_t file_system = 0;
  uint32_t status = kHealthy;

  RawRecord Encode(Version version) const;
};

struct FileSystemInfo {
  uint64_t id = 0;
  uint64_t holder = 0;
  uint64_t total = 0;
  uint64_t free = 0;
  uint32_t unit = 0;
  std::wstring name{};

  RawRecord Encode(Version version) const;
};

struct LetterInfo {
  wchar_t letter = 0;
  uint64_t state = 0;
  uint64_t holder = 0;

  RawRecord Encode(Version version) const;
};

struct PathInfo {
  uint64_t first = 0;
  uint64_t second = 0;
  std::wstring text{};

  RawRecord Encode(Version version) const;
};

struct TaskInfo {
  enum State : uint32_t { kRunning = 2, kCompleted };

  uint32_t percent = 100;
  uint32_t state = kCompleted;

  RawRecord Encode(Version version) const;
};

enum ObjectType : uint32_t { kDisk = 1, kVolume, kRegion, kTask, kLetter, kFileSystem };
enum Action : uint32_t { kAdded = 1, kDeleted, kModified };

// One record of a notification.
base::Bytes Change(ObjectType type, Action action, const RawRecord& record);

}  // namespace machine::ldm
