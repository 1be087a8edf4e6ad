#include "engine/fat/boot_sector.h"

#include <bit>

#include "base/arithmetic.h"
#include "engine/containers/bitmap.h"

namespace engine {
namespace {

enum Field : uint32_t {
  kJump = 0,
  kBytesPerSector = 11,
  kSectorsPerCluster = 13,
  kReservedSectors = 14,
  kFatCount = 16,
  kRootEntries = 17,
  kTotalSectors16 = 19,
  kMedia = 21,
  kSectorsPerFat16 = 22,
  kTotalSectors32 = 32,
  kSectorsPerFat32 = 36,
  kExtendedFlags = 40,
  kRootCluster = 44,
  kBackupBootSector = 50,
};

constexpr uint32_t kMostFat12Clusters = 4084;
constexpr uint32_t kMostFat16Clusters = 65524;
constexpr uint32_t kMostFat32Clusters = 0x0FFFFFF5;
constexpr uint16_t kNotMirrored = 0x80;
constexpr uint16_t kActiveFatMask = 0x0F;

bool IsJump(uint8_t byte) { return byte == 0xE9 || byte == 0xEB || byte == 0x49; }
bool IsMedia(uint8_t byte) { return byte <= 0x01 || byte == 0xF0 || byte >= 0xF8; }

uint32_t NarrowOrWide(base::ByteReader& boot, Field narrow, Field wide) {
  const auto value = boot.At<uint16_t>(narrow);
  return value != 0 ? value : boot.At<uint32_t>(wide);
}

bool HasFat32Fields(base::ByteReader& boot) { return boot.At<uint16_t>(kSectorsPerFat16) == 0; }

FatType TypeOf(uint32_t cluster_count) {
  if (cluster_count == 0 || cluster_count > kMostFat32Clusters) return FatType::kUnknown;
  if (cluster_count <= kMostFat12Clusters) return FatType::kFat12;
  return cluster_count <= kMostFat16Clusters ? FatType::kFat16 : FatType::kFat32;
}

// A table too small for the clusters would have the entries of the last ones read from whatever
// lies behind it.
bool TableHoldsClusters(const FatGeometry& fat) {
  const uint64_t table_bits = uint64_t{fat.sectors_per_fat} * fat.sector_size * kBitsPerByte;
  const uint64_t entries = table_bits / static_cast<uint32_t>(fat.type);
  return entries >= uint64_t{fat.cluster_count} + kFirstDataCluster;
}

bool PlaceClusters(FatGeometry& fat, uint32_t total_sectors) {
  fat.root_sectors = base::DivideRoundingUp(fat.root_entries * kFatEntrySize, fat.sector_size);
  const uint64_t first_data_sector =
      fat.reserved_sectors + uint64_t{fat.fat_count} * fat.sectors_per_fat + fat.root_sectors;
  if (first_data_sector >= total_sectors) return false;
  fat.first_data_sector = static_cast<uint32_t>(first_data_sector);
  fat.total_sectors = total_sectors;
  fat.cluster_count = (total_sectors - fat.first_data_sector) / fat.sectors_per_cluster;
  fat.type = TypeOf(fat.cluster_count);
  return fat.type != FatType::kUnknown && TableHoldsClusters(fat);
}

// The number of clusters decides the type, and the other fields have to agree with it.
bool PlaceRoot(FatGeometry& fat, base::ByteReader& boot) {
  if (fat.type != FatType::kFat32) return !HasFat32Fields(boot);
  const auto flags = boot.At<uint16_t>(kExtendedFlags);
  fat.active_fat = (flags & kNotMirrored) != 0 ? flags & kActiveFatMask : 0;
  fat.root_cluster = boot.At<uint32_t>(kRootCluster);
  return HasFat32Fields(boot) && fat.active_fat < fat.fat_count && fat.HasCluster(fat.root_cluster);
}

}  // namespace

std::optional<FatGeometry> ParseFatLayout(base::ByteSpan sector, uint32_t sectors_per_cluster) {
  base::ByteReader boot{sector};
  FatGeometry fat{.sector_size = boot.At<uint16_t>(kBytesPerSector),
                  .sectors_per_cluster = boot.At<uint8_t>(kSectorsPerCluster),
                  .reserved_sectors = boot.At<uint16_t>(kReservedSectors),
                  .fat_count = boot.At<uint8_t>(kFatCount),
                  .sectors_per_fat = NarrowOrWide(boot, kSectorsPerFat16, kSectorsPerFat32),
                  .root_entries = boot.At<uint16_t>(kRootEntries)};
  const bool is_expected =
      fat.sector_size == sector.size() &&
      (sectors_per_cluster <= 1 || fat.sectors_per_cluster == sectors_per_cluster);
  const bool is_plausible = IsJump(boot.At<uint8_t>(kJump)) && IsMedia(boot.At<uint8_t>(kMedia)) &&
                            std::has_single_bit(fat.sectors_per_cluster) &&
                            fat.reserved_sectors != 0 && fat.fat_count != 0 &&
                            fat.sectors_per_fat != 0 &&
                            HasFat32Fields(boot) == (fat.root_entries == 0);
  const bool is_sound = is_expected && is_plausible &&
                        PlaceClusters(fat, NarrowOrWide(boot, kTotalSectors16, kTotalSectors32)) &&
                        boot.ok();
  return is_sound ? std::optional{fat} : std::nullopt;
}

std::optional<FatGeometry> ParseFatBootSector(base::ByteSpan sector, uint32_t sectors_per_cluster) {
  base::ByteReader boot{sector};
  std::optional<FatGeometry> fat = ParseFatLayout(sector, sectors_per_cluster);
  return fat && PlaceRoot(*fat, boot) ? fat : std::nullopt;
}

uint32_t GetBackupBootSector(base::ByteSpan sector) {
  return base::ByteReader{sector}.At<uint16_t>(kBackupBootSector);
}

}  // namespace engine
