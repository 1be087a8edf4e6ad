#include "sdk/foundation/managed_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "base/bytes.h"

namespace basement {
namespace {

// The flag word of a block.
constexpr uint32_t kTag = 0x47113400;
constexpr uint32_t kRegionMask = 0xFF;
constexpr uint32_t kFree = 0x100;
constexpr uint32_t kOwnsGap = 0x200;

// A smaller remainder is not worth a header.
constexpr size_t kSmallestBlock = 49;

}  // namespace

// The header in front of a payload. Sizes are not rounded, so it may lie at any address. All blocks
// form one chain, within a region in the order of their addresses; no two free ones are neighbours.
struct [[gnu::packed, gnu::may_alias]] CManagedMemory::Block {
  Block* next;
  Block* previous;
  Block* older_free;
  Block* newer_free;
  size_t size;
  uint32_t flags;
  // Where the block's space begins, when alignment has moved the first header of a region.
  uintptr_t gap_origin;
  size_t gap_size;

  static Block* At(uintptr_t address) { return reinterpret_cast<Block*>(address); }

  static Block* NewFree(uintptr_t start, uintptr_t end, uint32_t region) {
    static_assert(sizeof(Block) == kHeaderSize);
    Block* const block = At(start);
    *block = {};
    block->flags = kTag | kFree | region;
    block->SetEnd(end);
    return block;
  }

  uintptr_t start() const { return reinterpret_cast<uintptr_t>(this); }
  uintptr_t payload() const { return start() + kHeaderSize; }
  uintptr_t end() const { return payload() + size; }
  void SetEnd(uintptr_t end) { size = end - payload(); }
  uint32_t region() const { return flags & kRegionMask; }
  bool SharesRegionWith(const Block* other) const { return other && other->region() == region(); }
  bool CanMergeWith(const Block* other) const {
    return SharesRegionWith(other) && (other->flags & kFree);
  }
};

NTSTATUS CManagedMemory::SetRegionSize(size_t size) {
  const base::ScopedLock locked{lock_};
  if (region_count_ > 0) return STATUS_INVALID_DEVICE_REQUEST;
  region_size_ = size >= kMinRegionSize ? size : kDefaultRegionSize;
  sized_ = true;
  return AddRegion();
}

NTSTATUS CManagedMemory::AddRegion() {
  const base::ScopedLock locked{lock_};
  if (region_count_ == kMaxRegions) return STATUS_INVALID_PARAMETER;
  base::Pages pages{region_size_};
  if (!pages) return pages.status();
  regions_[region_count_] = std::move(pages);
  AddBlockOf(region_count_++);
  return STATUS_SUCCESS;
}

void CManagedMemory::AddBlockOf(size_t region) {
  const auto start = reinterpret_cast<uintptr_t>(regions_[region].data());
  Block* const block = Block::NewFree(start, start + regions_[region].size(), region);
  Link(block, nullptr, first_block_);
  List(block, nullptr, free_list_);
}

void* CManagedMemory::Allocate(size_t size, size_t alignment) {
  if (alignment != 0 && !std::has_single_bit(alignment)) return nullptr;
  const size_t mask = alignment == 0 ? 0 : alignment - 1;
  const base::ScopedLock locked{lock_};
  // A pool whose first region Windows refused tries again here.
  if (!sized_) return nullptr;
  if (void* const payload = TakeFirstFit(size, mask)) return payload;
  return GrowFor(size, mask) ? TakeFirstFit(size, mask) : nullptr;
}

void* CManagedMemory::TakeFirstFit(size_t size, size_t mask) {
  for (Block* block = free_list_; block; block = block->older_free) {
    if (block->size < size) continue;
    const bool aligned = (block->payload() & mask) == 0;
    const uintptr_t payload = aligned ? block->payload() : (block->end() - size) & ~mask;
    if (payload < block->payload()) continue;

    SplitOffTail(block, payload + size);
    SplitOffHead(block, payload - kHeaderSize)->flags &= ~kFree;
    return reinterpret_cast<void*>(payload);
  }
  return nullptr;
}

bool CManagedMemory::GrowFor(size_t size, size_t mask) {
  const uint64_t needed = uint64_t{size} + mask + kHeaderSize;
  const uint64_t wanted =
      needed <= region_size_ ? region_size_ : base::RoundUp(needed + 1, base::kMiB);
  if (wanted > SIZE_MAX) return false;
  const size_t usual_size = std::exchange(region_size_, static_cast<size_t>(wanted));
  if (NT_SUCCESS(AddRegion())) return true;
  region_size_ = usual_size;  // One absurd request must not keep the pool from ever growing.
  return false;
}

// Makes what a free block has behind `end` a block of its own, if that is worth it.
void CManagedMemory::SplitOffTail(Block* block, uintptr_t end) {
  if (block->end() - end < kSmallestBlock) return;
  Block* const tail = Block::NewFree(end, block->end(), block->region());
  block->SetEnd(end);
  Link(tail, block, block->next);
  List(tail, block, block->older_free);
}

// Gives the part of a free block from `header` on, as a block that is not listed.
CManagedMemory::Block* CManagedMemory::SplitOffHead(Block* block, uintptr_t header) {
  const uintptr_t origin = block->start();
  if (header - origin >= kSmallestBlock) {
    Block* const rest = Block::NewFree(header, block->end(), block->region());
    block->SetEnd(header);
    Link(rest, block, block->next);
    return rest;
  }
  Unlist(block);
  if (header == origin) return block;
  block = MoveHeader(block, header);
  if (block->SharesRegionWith(block->previous)) {
    block->previous->SetEnd(header);
  } else {
    block->flags |= kOwnsGap;
    block->gap_origin = origin;
    block->gap_size = header - origin;
  }
  return block;
}

// For a block that is not listed. Its end stays where it is.
CManagedMemory::Block* CManagedMemory::MoveHeader(Block* block, uintptr_t header) {
  const uintptr_t end = block->end();
  const uint32_t flags = block->flags;
  block->flags = 0;
  // The two places may overlap.
  auto* const moved = static_cast<Block*>(std::memmove(Block::At(header), block, kHeaderSize));
  moved->flags = flags;
  moved->SetEnd(end);
  Link(moved, moved->previous, moved->next);
  return moved;
}

bool CManagedMemory::Free(void* payload) {
  const base::ScopedLock locked{lock_};
  Block* block = Block::At(reinterpret_cast<uintptr_t>(payload) - kHeaderSize);
  if (!IsInUse(block)) return false;

  if (block->flags & kOwnsGap) block = MoveHeader(block, block->gap_origin);
  block->flags = kTag | kFree | block->region();
  if (Block* const next = block->next; block->CanMergeWith(next)) {
    List(block, next->newer_free, next);
    MergeWithNext(block);
  } else {
    List(block, nullptr, free_list_);
  }
  if (block->CanMergeWith(block->previous)) MergeWithNext(block->previous);
  return true;
}

void CManagedMemory::MergeWithNext(Block* block) {
  Block* const next = block->next;
  Unlist(next);
  block->SetEnd(next->end());
  Link(block, block->previous, next->next);
  next->flags = 0;
}

void CManagedMemory::FreeAll() {
  const base::ScopedLock locked{lock_};
  // No old header may pass for a block in use.
  for (Block* block = first_block_; block; block = block->next) block->flags = 0;
  first_block_ = free_list_ = nullptr;
  for (size_t region = 0; region < region_count_; ++region) AddBlockOf(region);
}

bool CManagedMemory::Holds(const Block* header) const {
  return std::ranges::any_of(std::span{regions_}.first(region_count_), [&](const auto& region) {
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(header) - reinterpret_cast<uintptr_t>(region.data());
    return base::Fits(offset, kHeaderSize, region.size());
  });
}

// A payload may hold the copy of a header, so the chain must know the block too.
bool CManagedMemory::IsInUse(const Block* header) const {
  if (!Holds(header) || (header->flags & ~(kRegionMask | kOwnsGap)) != kTag) return false;
  const Block* const previous = header->previous;
  return previous ? Holds(previous) && previous->next == header : first_block_ == header;
}

void CManagedMemory::Link(Block* block, Block* previous, Block* next) {
  block->previous = previous;
  block->next = next;
  if (next) next->previous = block;
  if (previous) {
    previous->next = block;
  } else {
    first_block_ = block;
  }
}

void CManagedMemory::List(Block* block, Block* newer, Block* older) {
  block->newer_free = newer;
  block->older_free = older;
  if (older) older->newer_free = block;
  if (newer) {
    newer->older_free = block;
  } else {
    free_list_ = block;
  }
}

void CManagedMemory::Unlist(Block* block) {
  Block* const newer = block->newer_free;
  Block* const older = block->older_free;
  if (older) older->newer_free = newer;
  if (newer) {
    newer->older_free = older;
  } else {
    free_list_ = older;
  }
  block->newer_free = block->older_free = nullptr;
}

}  // namespace basement
