#include "sdk/storage/native/boot_sectors.h"

#include <bit>
#include <optional>
#include <string_view>

#include "base/arithmetic.h"

namespace windows_system {
namespace {

constexpr size_t kSignatureOffset = 510;
constexpr uint16_t kSignature = 0xAA55;
constexpr uint32_t kFatDirectoryEntrySize = 32;

#pragma pack(push, 1)
struct ParameterBlock {
  uint8_t jump[3];
  char oem_name[8];
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved_sectors;
  uint8_t fat_count;
  uint16_t root_entries;
  uint16_t total_sectors_16;
  uint8_t media;
  uint16_t sectors_per_fat_16;
  uint16_t sectors_per_track;
  uint16_t heads;
  uint32_t hidden_sectors;
  uint32_t total_sectors_32;
  uint32_t sectors_per_fat_32;
};
#pragma pack(pop)
static_assert(sizeof(ParameterBlock) == 40);

// Nothing unless the sector has what every boot sector has.
std::optional<ParameterBlock> ReadParameterBlock(base::ByteSpan sector) {
  if (!HasBootSignature(sector)) return std::nullopt;
  const auto block = base::ByteReader{sector}.Read<ParameterBlock>();
  if (!std::has_single_bit(block.sectors_per_cluster)) return std::nullopt;
  return block;
}

bool IsFatJump(uint8_t opcode) { return opcode == 0xEB || opcode == 0xE9 || opcode == 0x49; }

bool IsFatSectorSize(uint16_t size) {
  return std::has_single_bit(size) && size >= 128 && size <= 4096;
}

bool IsFatMedia(uint8_t media) { return media <= 1 || media == 0xF0 || media >= 0xF8; }

std::optional<ParameterBlock> ReadFatBlock(base::ByteSpan sector) {
  const auto block = ReadParameterBlock(sector);
  const bool is_fat = block && IsFatJump(block->jump[0]) &&
                      IsFatSectorSize(block->bytes_per_sector) && IsFatMedia(block->media) &&
                      block->reserved_sectors != 0 && block->fat_count != 0 &&
                      (block->total_sectors_16 != 0 || block->total_sectors_32 != 0) &&
                      (block->sectors_per_fat_16 == 0 || block->root_entries != 0);
  return is_fat ? block : std::nullopt;
}

// NTFS and BitLocker zero the fields that a FAT driver would look at.
std::optional<ParameterBlock> ReadNamedBlock(base::ByteSpan sector, std::string_view oem_name) {
  const auto block = ReadParameterBlock(sector);
  const bool matches = block &&
                       std::string_view{block->oem_name, sizeof block->oem_name} == oem_name &&
                       block->reserved_sectors == 0 && block->fat_count == 0 &&
                       block->root_entries == 0 && block->total_sectors_16 == 0 &&
                       block->total_sectors_32 == 0 && block->sectors_per_fat_16 == 0;
  return matches ? block : std::nullopt;
}

}  // namespace

bool HasBootSignature(base::ByteSpan sector) {
  return base::ByteReader{sector}.At<uint16_t>(kSignatureOffset) == kSignature;
}

bool IsFatBootSector(base::ByteSpan sector) { return ReadFatBlock(sector).has_value(); }

bool IsFat32BootSector(base::ByteSpan sector) {
  const auto block = ReadFatBlock(sector);
  return block && block->sectors_per_fat_16 == 0 && block->sectors_per_fat_32 != 0;
}

bool IsNtfsBootSector(base::ByteSpan sector) {
  const auto block = ReadNamedBlock(sector, "NTFS    ");
  return block && block->bytes_per_sector % 256 == 0;
}

bool IsBitLockerBootSector(base::ByteSpan sector) {
  return ReadNamedBlock(sector, "-FVE-FS-").has_value();
}

uint32_t FatDataStartSector(base::ByteSpan sector) {
  const auto block = ReadFatBlock(sector);
  if (!block) return 0;
  const uint64_t sectors_per_fat =
      block->sectors_per_fat_16 != 0 ? block->sectors_per_fat_16 : block->sectors_per_fat_32;
  const uint64_t root_sectors =
      base::DivideRoundingUp(block->root_entries * kFatDirectoryEntrySize, block->bytes_per_sector);
  const uint64_t start =
      block->reserved_sectors + block->fat_count * sectors_per_fat + root_sectors;
  // A damaged sector can put the clusters behind the end of the volume, or past 32 bits.
  const uint32_t total_sectors =
      block->total_sectors_16 != 0 ? block->total_sectors_16 : block->total_sectors_32;
  return start < total_sectors ? static_cast<uint32_t>(start) : 0;
}

}  // namespace windows_system
