// The entries of a FAT folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/fat/boot_sector.h"

namespace engine {

using ShortName = std::array<uint8_t, 11>;

// What the first byte of a name may mean.
inline constexpr uint8_t kEndOfFolderMark = 0x00;
inline constexpr uint8_t kDeletedMark = 0xE5;

// As it lies on the disk. A long-name entry has the same size and other fields.
struct DirectoryEntry {
  bool operator==(const DirectoryEntry&) const = default;

  // All bytes are equal: it was never written, or has been wiped.
  bool IsUniform() const;
  bool IsDeleted() const { return name[0] == kDeletedMark; }
  bool IsFolder() const;
  // "." or ".."
  bool IsDots() const;
  uint32_t FirstCluster(FatType type) const;

  ShortName name;
  uint8_t attributes;
  uint8_t reserved;
  uint8_t creation_tenths;
  uint16_t creation_time;
  uint16_t creation_date;
  uint16_t access_date;
  uint16_t first_cluster_high;
  uint16_t write_time;
  uint16_t write_date;
  uint16_t first_cluster_low;
  uint32_t size;
};
static_assert(sizeof(DirectoryEntry) == kFatEntrySize);

// A file or folder, live or deleted.
struct NamedEntry {
  // A deleted folder's clusters may belong to anything by now, so it is no subfolder.
  bool IsLive() const { return !entry.IsDeleted() && !entry.IsDots(); }
  bool IsSubfolder() const { return IsLive() && entry.IsFolder(); }

  DirectoryEntry entry;
  std::wstring name;
};

uint8_t LfnChecksum(const ShortName& name);

// The index of the end marker, or the size. Nothing from there on is live.
size_t FindEndOfFolder(std::span<const DirectoryEntry> entries);

// Those before the end marker, without volume labels and what looks like garbage. A short name
// keeps its blanks.
std::vector<NamedEntry> ListNamedEntries(std::span<const DirectoryEntry> entries);

// Every file and folder that the system itself sees in the folder, garbage or not, as it follows
// their clusters all the same. Without the dot entries.
std::vector<NamedEntry> ListLiveEntries(std::span<const DirectoryEntry> entries);

// In the system's units of 100 ns. Empty when the fields do not form a time.
std::optional<int64_t> FatTimeToSystemTime(uint16_t date, uint16_t time);

}  // namespace engine
