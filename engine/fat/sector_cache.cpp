#include "engine/fat/sector_cache.h"

#include <algorithm>

#include "engine/io/read_exactly.h"
#include "engine/result.h"

namespace engine {
namespace {

constexpr uint32_t kDefaultSectorsPerBlock = 256;
constexpr uint32_t kDefaultMemorySize = 0x140000;
constexpr int64_t kEmpty = -1;

}  // namespace

struct CSectorCache::Block final : CListElement, Pooled<kListNodeSize> {
  explicit Block(uint8_t* slice) : data(slice) {}

  int64_t FirstKey() const override { return first_sector; }
  int64_t EndKey() const override { return first_sector + sectors; }

  uint8_t* data;
  int64_t first_sector = kEmpty;
  uint64_t last_use = 0;
  uint64_t hits = 0;
  uint32_t sectors = 0;
};

NTSTATUS CSectorCache::Init(HANDLE volume, uint16_t sector_size, uint16_t sectors_per_block,
                            uint32_t memory_size, int64_t sector_count) {
  static_assert(sizeof(Block) <= kListNodeSize);
  Reset();
  if (sector_size == 0) return STATUS_INVALID_PARAMETER;
  if (memory_size < sector_size) memory_size = kDefaultMemorySize;
  memory_ = base::Pages{memory_size};
  if (!memory_) return STATUS_INSUFFICIENT_RESOURCES;

  volume_ = volume;
  sector_size_ = sector_size;
  sectors_per_block_ =
      std::min(sectors_per_block != 0 ? sectors_per_block : kDefaultSectorsPerBlock,
               memory_size / sector_size);
  const uint32_t block_size = sectors_per_block_ * sector_size;
  for (uint32_t i = 0; i < memory_size / block_size; ++i) {
    auto block = std::make_unique<Block>(memory_.data() + i * block_size);
    blocks_.Insert(*block);
    std::ignore = block.release();
  }
  sector_count_ = sector_count;
  return STATUS_SUCCESS;
}

void CSectorCache::Reset() {
  blocks_.Clear(true);
  memory_ = {};
  sector_count_ = 0;
  uses_ = 0;
}

NTSTATUS CSectorCache::GetSector(int64_t sector, base::ByteSpan* bytes) {
  if (sector < 0 || sector >= sector_count_) return STATUS_END_OF_FILE;
  auto* block = static_cast<Block*>(blocks_.FindFloor(CListKey{sector}));
  if (!block || sector >= block->EndKey()) {
    block = &ChooseVictim();
    RETURN_UNLESS_SUCCESS(Refill(*block, sector));
  }
  ++block->hits;
  block->last_use = uses_++;
  *bytes = {block->data + (sector - block->first_sector) * sector_size_, sector_size_};
  return STATUS_SUCCESS;
}

CSectorCache::Block& CSectorCache::ChooseVictim() const {
  auto* victim = static_cast<Block*>(blocks_.First());
  if (victim->first_sector == kEmpty) return *victim;
  for (CListElement* element = victim; element; element = CSortedList::Next(*element)) {
    auto* const block = static_cast<Block*>(element);
    if (block->last_use < victim->last_use) victim = block;
  }
  return *victim;
}

NTSTATUS CSectorCache::Refill(Block& block, int64_t sector) {
  const int64_t first = sector - sector % sectors_per_block_;
  const auto count =
      static_cast<uint32_t>(std::min<int64_t>(sectors_per_block_, sector_count_ - first));
  const NTSTATUS status =
      ReadExactly(volume_, first * sector_size_, {block.data, count * sector_size_});

  blocks_.Remove(block);
  std::unique_ptr<Block> unlinked{&block};
  block.first_sector = status == STATUS_SUCCESS ? first : kEmpty;
  block.sectors = status == STATUS_SUCCESS ? count : 0;
  block.hits = 0;
  blocks_.Insert(block);
  std::ignore = unlinked.release();
  return status;
}

}  // namespace engine
