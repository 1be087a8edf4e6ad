// The partition table of a master boot record.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/nt.h"

namespace windows_system {

inline constexpr size_t kDiskSignatureOffset = 440;
inline constexpr size_t kMbrTableOffset = 446;
inline constexpr size_t kMbrEntryCount = 4;
// The type of the entry that stands for a whole GPT.
inline constexpr uint8_t kGptProtectiveType = 0xEE;

// As it lies on the disk.
struct MbrEntry {
  uint8_t boot_indicator;
  uint8_t start_head;
  uint16_t start_sector_and_cylinder;
  uint8_t type;
  uint8_t end_head;
  uint16_t end_sector_and_cylinder;
  uint32_t start_sector;
  uint32_t sector_count;

  bool operator==(const MbrEntry&) const = default;
};
static_assert(sizeof(MbrEntry) == 16);

struct MbrEntryDescription {
  uint32_t slot = 0;  // From 1 to 4.
  uint32_t sector_count = 0;
  uint8_t type = 0;
  uint8_t boot_indicator = 0;
};

struct ChsGeometry {
  uint32_t sectors_per_track = 0;
  uint32_t heads = 0;
  uint32_t bytes_per_sector = 0;
};

bool IsGptProtectiveMbr(base::ByteSpan sector);

// Whether the sector is a standard table in which only an extended partition holds another.
bool IsValidMbrTable(base::ByteSpan sector);

// Places the entry at `start_sector`, with its size rounded up to whole tracks. Size, type and boot
// indicator come from the description, if there is one, which gets the rounded size back. A size
// or a start of 0 changes nothing.
NTSTATUS ComputeMbrEntry(MbrEntry* entry, MbrEntryDescription* description, uint32_t start_sector,
                         const ChsGeometry& geometry);

// Fills the described slots, and moves each entry behind them to where the one before it ends. The
// first entry keeps its start. A failure leaves the sector as it was.
NTSTATUS BuildMbrPartitionTable(base::MutableByteSpan sector,
                                std::span<MbrEntryDescription> descriptions,
                                const ChsGeometry& geometry);

// An alignment of 0 leaves the value as it is.
uint64_t AlignDown(uint64_t alignment, uint64_t value);
uint64_t AlignUp(uint64_t alignment, uint64_t value);

}  // namespace windows_system
