// The records of the logical disk manager's volume-client service, laid out byte by byte.
#pragma once

#include <string>
#include <vector>

#include "tests/machine/services/com.h"

namespace machine::ldm {

enum Version { kFirst, kThird };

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
  uint64_t id = 0;
  uint64_t state = 0;
  uint64_t size = 0;
  uint64_t free = 0;
  uint32_t type = 1;
  uint32_t status = 1;
  uint32_t style = 1;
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
  uint64_t id = 0;
  uint64_t state = 0;
  uint64_t disk = 0;
  uint64_t volume = 0;
  uint64_t file_system = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  uint32_t type = 1;
  uint32_t style = 1;
  uint32_t mbr_type = 0;
  GUID gpt_type{};
  std::wstring gpt_name{};
  uint32_t flags = 0;
  uint32_t number = 0;

  RawRecord Encode(Version version) const;
};

struct VolumeInfo {
  uint64_t id = 0;
  uint64_t state = 0;
  uint32_t type = 4;
  uint32_t layout = 2;
  uint64_t size = 0;
  uint64_t file_system = 0;
  uint32_t status = 1;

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
  uint32_t percent = 100;
  uint32_t state = 3;

  RawRecord Encode(Version version) const;
};

enum ObjectType : uint32_t { kDisk = 1, kVolume, kRegion, kTask, kLetter, kFileSystem };
enum Action : uint32_t { kAdded = 1, kDeleted, kModified };

// One record of a notification.
base::Bytes Change(ObjectType type, Action action, const RawRecord& record);

}  // namespace machine::ldm
