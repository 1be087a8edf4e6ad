// Telling volumes by their first sector. Fewer than 512 bytes are no boot sector.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace windows_system {

inline constexpr size_t kBootSectorSize = 512;

// Whether the sector ends in 0x55 0xAA, as boot sectors and partition tables do.
bool HasBootSignature(base::ByteSpan sector);

// FAT12, FAT16 or FAT32.
bool IsFatBootSector(base::ByteSpan sector);
bool IsFat32BootSector(base::ByteSpan sector);
bool IsNtfsBootSector(base::ByteSpan sector);
bool IsBitLockerBootSector(base::ByteSpan sector);

// The sector at which the clusters of a FAT volume begin; 0 for any other boot sector, and for one
// that puts them behind the end of its volume.
uint32_t FatDataStartSector(base::ByteSpan sector);

}  // namespace windows_system
