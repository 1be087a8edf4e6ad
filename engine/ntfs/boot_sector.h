#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace engine {

// Sizes are in bytes, and powers of two.
struct NtfsGeometry {
  uint64_t total_clusters() const { return total_sectors / (cluster_size / sector_size); }

  uint32_t sector_size = 0;
  uint32_t cluster_size = 0;
  uint32_t record_size = 0;
  uint32_t index_record_size = 0;
  uint64_t mft_lcn = 0;
  uint64_t mft_mirror_lcn = 0;
  uint64_t total_sectors = 0;
};

bool IsNtfsBootSector(base::ByteSpan sector);

// Empty when a field is out of its range.
std::optional<NtfsGeometry> ParseNtfsBootSector(base::ByteSpan sector);

}  // namespace engine
