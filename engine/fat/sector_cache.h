#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/pages.h"
#include "engine/containers/sorted_list.h"

namespace engine {

// Reads a volume in blocks of sectors, and keeps those that were used last.
class CSectorCache {
 public:
  // 0 sectors per block, and memory for less than a sector, stand for defaults. No block reaches
  // beyond `sector_count`, so that a small volume's end does not fail the read.
  NTSTATUS Init(HANDLE volume, uint16_t sector_size, uint16_t sectors_per_block,
                uint32_t memory_size, int64_t sector_count = INT64_MAX);
  void Reset();

  // The bytes stay valid until the next call.
  NTSTATUS GetSector(int64_t sector, base::ByteSpan* bytes);

 private:
  struct Block;

  Block& ChooseVictim() const;
  NTSTATUS Refill(Block& block, int64_t sector);

  HANDLE volume_ = nullptr;
  uint32_t sector_size_ = 0;
  uint32_t sectors_per_block_ = 0;
  int64_t sector_count_ = 0;
  uint64_t uses_ = 0;
  base::Pages memory_;
  CSortedList blocks_{true};
};

}  // namespace engine
