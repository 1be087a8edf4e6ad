// The entries of FAT folders: their layout, names and times.
#pragma once

#include <array>

#include "tests/machine/backend/windows_values.h"

namespace machine::backend {

using ShortName = std::array<uint8_t, 11>;

struct FatEntry {
  static constexpr uint8_t kEnd = 0x00;
  static constexpr uint8_t kDeleted = 0xE5;
  static constexpr uint8_t kLabel = 0x08;
  static constexpr uint8_t kLongName = 0x0F;

  bool IsLongName() const { return (attributes & 0x3F) == kLongName; }
  uint32_t Cluster() const { return uint32_t{cluster_high} << 16 | cluster_low; }
  void SetCluster(uint32_t cluster);
  Times GetTimes() const;
  void SetTimes(const Times& times);
  // "NAME.EXT", in lower case where the entry says so.
  Name GetName() const;

  ShortName name;
  uint8_t attributes;
  uint8_t case_flags;
  uint8_t creation_hundredths;
  uint16_t creation_time;
  uint16_t creation_date;
  uint16_t access_date;
  uint16_t cluster_high;
  uint16_t write_time;
  uint16_t write_date;
  uint16_t cluster_low;
  uint32_t size;
};
static_assert(sizeof(FatEntry) == 32);

Name ToUpper(Name name);
int64_t Now();

// The long name that these entries give to the short entry behind them; empty if they do not.
Name DecodeLongName(std::span<const FatEntry> entries, const FatEntry& short_entry);

// The entries for a file of this name: those of its long name, if it needs one, and `entry` with a
// short name that is not yet taken.
std::vector<FatEntry> EncodeName(const Name& name, FatEntry entry,
                                 const std::vector<ShortName>& taken);

}  // namespace machine::backend
