// A disk's partition table, in one form whichever records the system speaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/nt.h"
#include "sdk/storage/model/byte_range.h"

namespace storage {

// DRIVE_LAYOUT_INFORMATION, which knows MBR disks only, or DRIVE_LAYOUT_INFORMATION_EX, which
// Windows XP brought.
enum class LayoutForm { kLegacy, kExtended };

enum class PartitionStyle : uint32_t { kMbr = 0, kGpt = 1, kRaw = 2 };

// An MBR layout lists its entries in groups: those of the master boot record, then those of each
// extended boot record, which are a logical partition, the link to the next record and two empty.
inline constexpr size_t kEntriesPerBootRecord = 4;

inline constexpr size_t kMaxGptNameLength = 36;

inline constexpr GUID kBasicDataPartition = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
inline constexpr GUID kEfiSystemPartition = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
inline constexpr GUID kMicrosoftReservedPartition = {
    0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
inline constexpr GUID kLdmMetadataPartition = {
    0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
inline constexpr GUID kLdmDataPartition = {
    0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};

constexpr bool IsExtendedType(uint8_t mbr_type) {
  return mbr_type == PARTITION_EXTENDED || mbr_type == PARTITION_XINT13_EXTENDED;
}

struct PartitionEntry {
  struct Mbr {
    uint8_t type = 0;
    bool active = false;
    bool recognized = false;
    uint32_t hidden_sectors = 0;  // the distance from the boot record that describes the entry
  };
  struct Gpt {
    GUID type{};
    GUID id{};
    uint64_t attributes = 0;
    std::wstring name{};  // cut to kMaxGptNameLength when it is written
  };

  uint64_t end() const { return range().end; }
  ByteRange range() const { return RangeAt(start, length); }
  bool IsEmpty() const { return start == 0 && length == 0 && number == 0; }
  // The extended partition, or a link of its chain.
  bool IsExtended() const { return style == PartitionStyle::kMbr && IsExtendedType(mbr.type); }

  PartitionStyle style = PartitionStyle::kMbr;
  uint64_t start = 0;
  uint64_t length = 0;
  uint32_t number = 0;
  bool rewrite = false;
  Mbr mbr{};  // the style tells which of the two counts
  Gpt gpt{};
};

struct DriveLayout {
  struct Gpt {
    GUID disk_id{};
    uint64_t usable_start = 0;
    uint64_t usable_length = 0;
    uint32_t max_partition_count = 0;
  };

  // Whether the first entry of an MBR layout marks the disk as dynamic.
  bool IsDynamicMbr() const;

  PartitionStyle style = PartitionStyle::kMbr;
  uint32_t mbr_signature = 0;
  Gpt gpt{};
  std::vector<PartitionEntry> entries{};
};

// Nothing when the bytes do not hold all the entries that they announce.
std::optional<DriveLayout> ParseDriveLayout(LayoutForm form, base::ByteSpan bytes);

// The input of the control that sets a layout: at least one whole record of the form. The legacy
// form takes MBR layouts only.
base::Bytes SerializeDriveLayout(LayoutForm form, const DriveLayout& layout);

// The line that describes an entry in the trace, with its line end.
std::wstring DescribeEntry(const PartitionEntry& entry);

}  // namespace storage
