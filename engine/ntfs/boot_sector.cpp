#include "engine/ntfs/boot_sector.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "base/arithmetic.h"
#include "engine/io/sectors.h"

namespace engine {
namespace {

constexpr std::string_view kOemName = "NTFS    ";

enum Field : uint32_t {
  kOemNameField = 3,
  kBytesPerSector = 11,
  kSectorsPerCluster = 13,
  kTotalSectors = 0x28,
  kMftLcn = 0x30,
  kMftMirrorLcn = 0x38,
  kClustersPerRecord = 0x40,
  kClustersPerIndexRecord = 0x44,
};

constexpr uint32_t kLargestCluster = 2 * base::kMiB;
constexpr uint32_t kLargestRecord = 64 * base::kKiB;

// 0, which no size may be, for what is too large.
uint64_t PowerOfTwo(uint32_t exponent) { return exponent < 32 ? uint64_t{1} << exponent : 0; }

uint64_t DecodeSectorsPerCluster(uint8_t value) {
  return value > 128 ? PowerOfTwo(256 - value) : value;
}

uint64_t DecodeRecordSize(int8_t value, uint64_t cluster_size) {
  return value < 0 ? PowerOfTwo(-value) : value * cluster_size;
}

bool IsSize(uint64_t size, uint32_t largest) {
  return std::has_single_bit(size) && size >= kSmallestSector && size <= largest;
}

}  // namespace

bool IsNtfsBootSector(base::ByteSpan sector) {
  return std::ranges::equal(base::ByteReader{sector}.BytesAt(kOemNameField, kOemName.size()),
                            kOemName);
}

std::optional<NtfsGeometry> ParseNtfsBootSector(base::ByteSpan sector) {
  base::ByteReader boot{sector};
  const auto sector_size = boot.At<uint16_t>(kBytesPerSector);
  const uint64_t cluster =
      sector_size * DecodeSectorsPerCluster(boot.At<uint8_t>(kSectorsPerCluster));
  const uint64_t record = DecodeRecordSize(boot.At<int8_t>(kClustersPerRecord), cluster);
  const uint64_t index = DecodeRecordSize(boot.At<int8_t>(kClustersPerIndexRecord), cluster);
  if (!IsSectorSize(sector_size) || !IsSize(cluster, kLargestCluster) ||
      !IsSize(record, kLargestRecord) || !IsSize(index, kLargestCluster)) {
    return std::nullopt;
  }

  const NtfsGeometry geometry{.sector_size = sector_size,
                              .cluster_size = static_cast<uint32_t>(cluster),
                              .record_size = static_cast<uint32_t>(record),
                              .index_record_size = static_cast<uint32_t>(index),
                              .mft_lcn = boot.At<uint64_t>(kMftLcn),
                              .mft_mirror_lcn = boot.At<uint64_t>(kMftMirrorLcn),
                              .total_sectors = boot.At<uint64_t>(kTotalSectors)};
  const bool is_addressable = geometry.total_sectors <= uint64_t{INT64_MAX} / sector_size;
  if (!boot.ok() || !is_addressable || geometry.mft_lcn >= geometry.total_clusters()) {
    return std::nullopt;
  }
  return geometry;
}

}  // namespace engine
