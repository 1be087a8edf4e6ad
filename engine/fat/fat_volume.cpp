#include "engine/fat/fat_volume.h"

#include <algorithm>
#include <bit>

#include "base/arithmetic.h"
#include "engine/io/read_exactly.h"
#include "engine/io/sectors.h"
#include "engine/io/volume.h"
#include "engine/result.h"

namespace engine {
namespace {

constexpr NTSTATUS kDamaged = STATUS_DISK_CORRUPT_ERROR;
constexpr uint32_t kUsualBackupBootSector = 6;
constexpr uint16_t kSectorsPerCacheBlock = 512;
constexpr uint32_t kCacheBlocks = 10;
constexpr uint32_t kLargestFolder = 65536 * kFatEntrySize;
constexpr uint32_t kClusterMask = 0x0FFFFFFF;

std::optional<FatGeometry> FindBootSector(HANDLE volume, base::MutableByteSpan sector,
                                          uint32_t sectors_per_cluster) {
  const auto parse = [&](uint64_t number) -> std::optional<FatGeometry> {
    if (ReadExactly(volume, number * sector.size(), sector) != STATUS_SUCCESS) return std::nullopt;
    return ParseFatBootSector(sector, sectors_per_cluster);
  };
  std::optional<FatGeometry> geometry = parse(0);
  const uint32_t backup = GetBackupBootSector(sector);
  if (!geometry) geometry = parse(kUsualBackupBootSector);
  if (!geometry && backup != kUsualBackupBootSector) geometry = parse(backup);
  return geometry;
}

bool BeginsWithDots(const FatFolder& folder) {
  return std::ranges::all_of(folder.entries().first(2), &DirectoryEntry::IsDots);
}

}  // namespace

CFatVolume::CFatVolume(HANDLE volume, uint32_t sector_size, uint32_t sectors_per_cluster)
    : volume_(volume), mount_status_(Mount(sector_size, sectors_per_cluster)) {
  if (mount_status_ != STATUS_SUCCESS) geometry_ = {};
}

NTSTATUS CFatVolume::Mount(uint32_t sector_size, uint32_t sectors_per_cluster) {
  if (!IsSectorSize(sector_size)) return STATUS_INVALID_PARAMETER;
  const base::Pages sector{sector_size};
  if (!sector) return STATUS_INSUFFICIENT_RESOURCES;
  const auto geometry = FindBootSector(volume_, sector.bytes(), sectors_per_cluster);
  if (!geometry) return STATUS_DEVICE_DATA_ERROR;
  geometry_ = *geometry;
  RETURN_UNLESS_SUCCESS(CheckFatLayout(volume_, geometry_, sector.bytes()));
  RETURN_UNLESS_SUCCESS(cache_.Init(volume_, sector_size, kSectorsPerCacheBlock,
                                    sector_size * kSectorsPerCacheBlock * kCacheBlocks,
                                    geometry_.first_data_sector - geometry_.root_sectors));
  return CheckFirstFatEntry();
}

// It holds the media byte with set bits above it, and so shows that the table lies where the boot
// sector says.
NTSTATUS CFatVolume::CheckFirstFatEntry() {
  constexpr uint32_t kAboveMediaByte = 0xF00;
  uint32_t entry = 0;
  RETURN_UNLESS_SUCCESS(ReadFatEntry(0, &entry));
  return (entry & kAboveMediaByte) == kAboveMediaByte ? STATUS_SUCCESS : kDamaged;
}

NTSTATUS CFatVolume::ReadFatBytes(uint64_t position, base::MutableByteSpan bytes) {
  const uint32_t sector_size = geometry_.sector_size;
  const uint64_t table =
      geometry_.reserved_sectors + uint64_t{geometry_.active_fat} * geometry_.sectors_per_fat;
  while (!bytes.empty()) {
    if (position / sector_size >= geometry_.sectors_per_fat) return kDamaged;
    base::ByteSpan sector;
    RETURN_UNLESS_SUCCESS(cache_.GetSector(table + position / sector_size, &sector));
    sector = sector.subspan(position % sector_size);
    const size_t length = std::min(bytes.size(), sector.size());
    std::ranges::copy(sector.first(length), bytes.begin());
    bytes = bytes.subspan(length);
    position += length;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::ReadFatEntry(uint32_t cluster, uint32_t* entry) {
  if (geometry_.type == FatType::kUnknown) return STATUS_INVALID_PARAMETER;
  const auto bits = static_cast<uint32_t>(geometry_.type);
  const uint64_t first_bit = uint64_t{cluster} * bits;
  std::array<uint8_t, sizeof(uint32_t)> bytes{};
  RETURN_UNLESS_SUCCESS(
      ReadFatBytes(first_bit / kBitsPerByte,
                   std::span{bytes}.first(base::DivideRoundingUp(bits, kBitsPerByte))));

  const uint32_t mask = geometry_.type == FatType::kFat32 ? kClusterMask : (1U << bits) - 1;
  const uint32_t value = (std::bit_cast<uint32_t>(bytes) >> first_bit % kBitsPerByte) & mask;
  *entry = value >= (kBadCluster & mask) ? value | (kClusterMask & ~mask) : value;
  return STATUS_SUCCESS;
}

uint32_t CFatVolume::GetFatEntry(uint32_t cluster) {
  uint32_t entry = 0;
  return ReadFatEntry(cluster, &entry) == STATUS_SUCCESS ? entry : kBadCluster;
}

uint32_t CFatVolume::GetNextCluster(uint32_t cluster) {
  const uint32_t entry = GetFatEntry(cluster);
  return geometry_.HasCluster(entry) ? entry : 0;
}

int64_t CFatVolume::GetClusterSector(uint32_t cluster) const {
  if (!geometry_.HasCluster(cluster)) return -1;
  return int64_t{cluster - kFirstDataCluster} * geometry_.sectors_per_cluster +
         geometry_.first_data_sector;
}

uint32_t CFatVolume::FindLowestUsedCluster(uint32_t start) {
  if (geometry_.type == FatType::kUnknown) return start;
  const uint32_t end = geometry_.cluster_count + kFirstDataCluster;
  uint32_t cluster = start;
  while (cluster < end && GetFatEntry(cluster) == 0) ++cluster;
  return (cluster < end ? cluster : start) +
         geometry_.first_data_sector / geometry_.sectors_per_cluster;
}

// A circle shows when the chain comes back to a landmark, which moves on at every power of two.
NTSTATUS CFatVolume::FollowChain(uint32_t first, const std::function<NTSTATUS(uint32_t)>& visit) {
  uint32_t cluster = first;
  uint32_t landmark = 0;
  for (uint32_t steps = 1; geometry_.HasCluster(cluster) && cluster != landmark; ++steps) {
    RETURN_UNLESS_SUCCESS(visit(cluster));
    if (std::has_single_bit(steps)) landmark = cluster;
    RETURN_UNLESS_SUCCESS(ReadFatEntry(cluster, &cluster));
    if (cluster > kBadCluster) return STATUS_SUCCESS;
  }
  return kDamaged;
}

NTSTATUS CFatVolume::AddChain(uint32_t first, CFsObject& object) {
  RETURN_UNLESS_SUCCESS(FollowChain(first, [&](uint32_t cluster) {
    object.AddExtent(cluster - kFirstDataCluster, 1);
    return STATUS_SUCCESS;
  }));
  object.Set(CFsObject::kExtentsValid);
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::MakeRootObject(std::unique_ptr<CFsObject>* root) {
  if (geometry_.type == FatType::kUnknown) return STATUS_INVALID_PARAMETER;
  *root = std::make_unique<CFsObject>(-1);
  CFsObject& object = **root;
  object.SetName(L"\\");
  object.Set(CFsObject::kFolder | CFsObject::kRoot);
  LARGE_INTEGER now{};
  NtQuerySystemTime(&now);
  object.times() = {now.QuadPart, now.QuadPart, now.QuadPart};
  if (geometry_.type == FatType::kFat32) return AddChain(geometry_.root_cluster, object);
  object.Set(CFsObject::kFixedRoot);
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::AppendSectors(uint64_t first, uint32_t count, FatFolder& folder) const {
  const uint32_t sector_size = geometry_.sector_size;
  const base::MutableByteSpan place =
      folder.data.bytes().subspan(folder.sector_offsets.size() * sector_size, count * sector_size);
  for (uint32_t i = 0; i < count; ++i) folder.sector_offsets.push_back((first + i) * sector_size);
  return ReadExactly(volume_, first * sector_size, place);
}

NTSTATUS CFatVolume::LoadFolder(const CFsObject& object, FatFolder* folder) {
  const bool is_fixed = object.Has(CFsObject::kFixedRoot);
  const int64_t size = is_fixed ? geometry_.root_sectors * geometry_.sector_size
                                : object.GetTotalClusters().value_or(0) * geometry_.cluster_size();
  if (size == 0 || size > kLargestFolder) return kDamaged;
  *folder = {base::Pages{static_cast<size_t>(size)}, 0, {}};
  if (!folder->data) return STATUS_INSUFFICIENT_RESOURCES;
  folder->entry_count = is_fixed ? geometry_.root_entries : folder->data.size() / kFatEntrySize;

  if (is_fixed) {
    return AppendSectors(geometry_.first_data_sector - geometry_.root_sectors,
                         geometry_.root_sectors, *folder);
  }
  for (const CExtent* extent = object.first_extent(); extent; extent = extent->following()) {
    RETURN_UNLESS_SUCCESS(AppendSectors(GetClusterSector(extent->lcn() + kFirstDataCluster),
                                        extent->clusters() * geometry_.sectors_per_cluster,
                                        *folder));
  }
  // Without its two dot entries it may be a file whose entry is damaged.
  return object.Has(CFsObject::kRoot) || BeginsWithDots(*folder) ? STATUS_SUCCESS : kDamaged;
}

}  // namespace engine
