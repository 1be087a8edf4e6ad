// What the logical disk manager reports about its objects. Disk and region records come in two
// layouts; both are read into one form, which owns its texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/nt.h"

namespace volumeclient {

// The service's name for an object; 0 names none.
using ObjectId = uint64_t;
// A stamp that the service keeps with every object and expects back with every operation on it.
using ObjectState = uint64_t;

// The version of the service's interface, which decides on record layouts and slot numbers.
enum class Version { kFirst, kThird };

enum class PartitionStyle : uint32_t { kNone = 0, kMbr = 1, kGpt = 2 };

enum class DiskType : uint32_t {
  kDynamic = 1,
  kRemovable = 2,  // Takes partitions, but cannot be converted.
  kCdRom = 3,
  kBasic = 4,
  kDvd = 5,
};

// A disk's status is tested for the first two as bits and for the others as whole values.
inline constexpr uint32_t kDiskOnlineBit = 0x1;
inline constexpr uint32_t kDiskForeignBit = 0x200;
inline constexpr uint32_t kDiskNoMedia = 2;
inline constexpr uint32_t kDiskFailed = 8;
inline constexpr uint32_t kDiskMissing = 0x20;

enum class RegionType : uint32_t {
  kFree = 1,
  kFreeInExtended = 2,
  kPrimary = 3,
  kLogical = 4,
  kExtended = 5,
  kDynamic = 6,
};

inline constexpr uint32_t kRegionSystemBit = 0x2;
inline constexpr uint32_t kRegionActiveBit = 0x40;

inline constexpr uint32_t kDynamicVolumeType = 4;
inline constexpr uint32_t kVolumeHealthy = 1;

enum class VolumeLayout : uint32_t {
  kSimple = 2,
  kSpanned = 3,
  kMirrored = 4,
  kStriped = 5,
  kRaid5 = 6,
};

// The fields named `opaque` mean something to the service only; here they are just compared.

struct PartitionTable {
  PartitionStyle style{};
  std::optional<uint32_t> mbr_signature;
  std::optional<GUID> gpt_guid;

  // Compares the identity that belongs to the style.
  bool operator==(const PartitionTable& other) const;
};

struct DiskRecord {
  ObjectId id = 0;
  ObjectState state = 0;
  uint64_t size = 0;
  uint64_t free_bytes = 0;
  DiskType type{};
  uint32_t status = 0;
  uint32_t max_partitions = 0;
  PartitionTable table;
  uint32_t port = 0;
  uint32_t path_id = 0;
  uint32_t target_id = 0;
  uint32_t lun = 0;
  std::array<uint32_t, 6> opaque{};
  std::wstring name;  // The device path, or "missing" or "failed".
  std::wstring second_text;
  base::Bytes binary_block;
  std::wstring fourth_text;
  std::wstring group_name;
  std::wstring sixth_text;

  bool operator==(const DiskRecord&) const = default;
};

struct MbrPartition {
  uint32_t type = 0;
  uint8_t boot_indicator = 0;

  bool operator==(const MbrPartition&) const = default;
};

struct GptPartition {
  GUID type{};
  GUID id{};
  uint64_t attributes = 0;

  bool operator==(const GptPartition&) const = default;
};

struct RegionRecord {
  ObjectId id = 0;
  ObjectState state = 0;
  ObjectId disk_id = 0;
  ObjectId volume_id = 0;
  ObjectId file_system_id = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  RegionType type{};
  PartitionStyle style{};
  std::optional<MbrPartition> mbr;
  std::optional<GptPartition> gpt;
  std::wstring gpt_name;
  uint32_t opaque = 0;
  uint32_t flags = 0;
  uint32_t partition_number = 0;

  bool operator==(const RegionRecord&) const = default;
};

struct VolumeRecord {
  ObjectId id = 0;
  ObjectState state = 0;
  uint32_t type = 0;
  VolumeLayout layout{};
  uint64_t size = 0;
  ObjectId file_system_id = 0;
  uint32_t status = 0;
  std::array<uint32_t, 2> opaque{};

  // Of the type, only whether it is the dynamic one counts.
  bool operator==(const VolumeRecord& other) const;
};

struct FileSystemRecord {
  ObjectId id = 0;
  ObjectState state = 0;
  ObjectId holder_id = 0;  // A volume or a region.
  uint64_t total_units = 0;
  uint64_t free_units = 0;
  uint32_t bytes_per_unit = 0;
  uint32_t opaque = 0;
  uint32_t counts_present = 0;  // While this is 0, the three counts mean nothing.
  std::wstring name;

  bool operator==(const FileSystemRecord&) const = default;
};

struct DriveLetterRecord {
  wchar_t letter = 0;
  ObjectState state = 0;
  ObjectId object_id = 0;
  bool assigned = false;

  bool operator==(const DriveLetterRecord&) const = default;
};

struct AccessPathRecord {
  ObjectId first_id = 0;   // The file system on which the path lives.
  ObjectId second_id = 0;  // The file system that is reached through it.
  std::wstring text;

  bool operator==(const AccessPathRecord&) const = default;
};

// The shape of a record in an array from the service: it ends in the pointers to its texts.
struct RecordLayout {
  size_t size = 0;
  size_t texts_offset = 0;
  size_t text_count = 0;
};

template <typename Record>
RecordLayout LayoutOf(Version version);

enum class Texts {
  kPointedTo,  // A record of an array.
  kPacked,     // A record of a notification: the texts themselves stand in place of the pointers.
};

// Nothing when a field or a packed text does not lie within the bytes.
template <typename Record>
std::optional<Record> ReadRecord(base::ByteSpan bytes, Version version, Texts texts);

// At most `length` characters, without a terminator that the service may have counted.
std::wstring CopyText(const wchar_t* text, size_t length);

}  // namespace volumeclient
