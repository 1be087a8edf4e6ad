#include "sdk/storage/native/partition_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/arithmetic.h"
#include "sdk/storage/native/boot_sectors.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

using storage::StorageError;
using Table = std::array<MbrEntry, kMbrEntryCount>;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kBootSectors);

constexpr size_t kCopyProtectionOffset = 444;
constexpr uint64_t kLastCylinder = 1023;

std::optional<Table> ReadStandardTable(base::ByteSpan sector) {
  base::ByteReader reader{sector};
  if (!HasBootSignature(sector) || reader.At<uint16_t>(kCopyProtectionOffset) != 0) return {};
  return reader.At<Table>(kMbrTableOffset);
}

bool IsEmpty(const MbrEntry& entry) { return entry == MbrEntry{}; }

uint64_t EndOf(const MbrEntry& entry) { return uint64_t{entry.start_sector} + entry.sector_count; }

// Whether `later`, which starts no earlier, gets in the way of `first`.
bool Collides(const MbrEntry& first, const MbrEntry& later) {
  if (later.start_sector < first.start_sector) return false;
  if (EndOf(later) > EndOf(first)) return later.start_sector < EndOf(first);
  return !IsContainerPartition(first.type);
}

struct Chs {
  uint8_t head;
  uint16_t sector_and_cylinder;
};

Chs ToChs(uint64_t sector_number, const ChsGeometry& geometry) {
  const uint64_t track = sector_number / geometry.sectors_per_track;
  const uint64_t sector = sector_number % geometry.sectors_per_track + 1;
  const uint64_t cylinder = std::min(track / geometry.heads, kLastCylinder);
  return {static_cast<uint8_t>(track % geometry.heads),
          static_cast<uint16_t>((sector & 0x3F) | (cylinder >> 8) << 6 | (cylinder & 0xFF) << 8)};
}

NTSTATUS PlaceFrom(Table& table, MbrEntryDescription& description, const ChsGeometry& geometry) {
  const size_t first = description.slot - 1;
  for (size_t index = first; index < table.size(); ++index) {
    MbrEntryDescription* const given = index == first ? &description : nullptr;
    if (given == nullptr && table[index].sector_count == 0) continue;
    const uint64_t start = index == 0 ? table[0].start_sector : EndOf(table[index - 1]);
    if (start > std::numeric_limits<uint32_t>::max()) return kErrors.InvalidParameter();
    RETURN_IF_FAILED(ComputeMbrEntry(&table[index], given, static_cast<uint32_t>(start), geometry));
  }
  return STATUS_SUCCESS;
}

}  // namespace

bool IsGptProtectiveMbr(base::ByteSpan sector) {
  const auto table = ReadStandardTable(sector);
  return table && table->front().type == kGptProtectiveType && table->front().start_sector == 1 &&
         std::all_of(table->begin() + 1, table->end(), IsEmpty);
}

bool IsValidMbrTable(base::ByteSpan sector) {
  const auto table = ReadStandardTable(sector);
  if (!table) return false;
  for (const MbrEntry& one : *table) {
    for (const MbrEntry& other : *table) {
      if (&one != &other && !IsEmpty(one) && !IsEmpty(other) && Collides(one, other)) return false;
    }
  }
  return true;
}

NTSTATUS ComputeMbrEntry(MbrEntry* entry, MbrEntryDescription* description, uint32_t start_sector,
                         const ChsGeometry& geometry) {
  if (entry == nullptr) return kErrors.Unsuccessful(StorageError::kInvalidParameter);
  if (geometry.sectors_per_track == 0 || geometry.heads == 0 || geometry.bytes_per_sector == 0) {
    return kErrors.InvalidParameter();
  }
  const uint32_t wanted = description != nullptr ? description->sector_count : entry->sector_count;
  if (wanted == 0 || start_sector == 0) return STATUS_SUCCESS;

  const uint64_t size = AlignUp(geometry.sectors_per_track, wanted);
  if (size > std::numeric_limits<uint32_t>::max()) return kErrors.InvalidParameter();
  entry->start_sector = start_sector;
  entry->sector_count = static_cast<uint32_t>(size);
  if (description != nullptr) {
    description->sector_count = entry->sector_count;
    entry->type = description->type;
    entry->boot_indicator = description->boot_indicator;
  }

  const Chs start = ToChs(start_sector, geometry);
  const Chs end = ToChs(EndOf(*entry) - 1, geometry);
  entry->start_head = start.head;
  entry->start_sector_and_cylinder = start.sector_and_cylinder;
  entry->end_head = end.head;
  entry->end_sector_and_cylinder = end.sector_and_cylinder;
  return STATUS_SUCCESS;
}

NTSTATUS BuildMbrPartitionTable(base::MutableByteSpan sector,
                                std::span<MbrEntryDescription> descriptions,
                                const ChsGeometry& geometry) {
  if (sector.size() < kBootSectorSize) return kErrors.InvalidParameter();
  if (descriptions.empty()) return STATUS_UNSUCCESSFUL;

  auto table = base::ByteReader{sector}.At<Table>(kMbrTableOffset);
  for (MbrEntryDescription& description : descriptions) {
    if (description.slot < 1 || description.slot > kMbrEntryCount) {
      return kErrors.Unsuccessful(StorageError::kInvalidParameter);
    }
    RETURN_IF_FAILED(PlaceFrom(table, description, geometry));
  }
  base::Store(sector, kMbrTableOffset, table);
  return STATUS_SUCCESS;
}

uint64_t AlignDown(uint64_t alignment, uint64_t value) {
  return alignment == 0 ? value : base::RoundDown(value, alignment);
}

uint64_t AlignUp(uint64_t alignment, uint64_t value) {
  return alignment == 0 ? value : base::RoundUp(value, alignment);
}

}  // namespace windows_system
