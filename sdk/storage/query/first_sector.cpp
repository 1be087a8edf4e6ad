/*
 * Tells a file system from a partition table by the bytes of a disk's first sector, where a valid
 * table in use outweighs a file system's name beside it.
 */
#include "sdk/storage/query/first_sector.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "sdk/storage/native/boot_sectors.h"
#include "sdk/storage/native/partition_table.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr size_t kFileSystemNameOffset = 3;
// Compared as whole eight-byte fields, so the padding spaces are part of the name.
constexpr std::string_view kFileSystemNames[] = {"NTFS    ", "EXFAT   ", "-FVE-FS-"};

}  // namespace

bool BeginsFileSystem(base::ByteSpan sector) {
  const auto name = base::ByteReader(sector).At<std::array<char, 8>>(kFileSystemNameOffset);
  const bool is_named =
      std::ranges::count(kFileSystemNames, std::string_view(name.data(), name.size())) != 0;
  // A tool that partitions such a disk may leave the old parameter block before its table.
  const bool has_table = ListsPartitions(sector) && IsValidMbrTable(sector);
  return (is_named || IsFatBootSector(sector)) && !has_table;
}

bool ListsPartitions(base::ByteSpan sector) {
  const auto table =
      base::ByteReader(sector).At<std::array<MbrEntry, kMbrEntryCount>>(kMbrTableOffset);
  // A type without sectors, or sectors without a type, does not make an entry count as used.
  return HasBootSignature(sector) && std::ranges::any_of(table, [](const MbrEntry& entry) {
           return entry.type != PARTITION_ENTRY_UNUSED && entry.sector_count != 0;
         });
}

}  // namespace storage
