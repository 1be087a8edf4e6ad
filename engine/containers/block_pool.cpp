#include "engine/containers/block_pool.h"

#include <cstdlib>
#include <memory>

#include "base/arithmetic.h"

namespace engine {
namespace {

constexpr uint32_t kFewestSlotsPerPage = 8;
constexpr uint32_t kBitsPerWord = 32;

// Pages are as large as they are aligned, so that a block's address leads to its page.
uint32_t PageSize() {
  static const uint32_t size = [] {
    SYSTEM_BASIC_INFORMATION system{};
    NtQuerySystemInformation(SystemBasicInformation, &system, sizeof system, nullptr);
    return system.AllocationGranularity != 0 ? system.AllocationGranularity : 64 * base::kKiB;
  }();
  return size;
}

uint32_t SlotsPerPage(uint32_t head_size, uint32_t block_size) {
  const uint32_t room = PageSize() - head_size;
  if (block_size >= room / kFewestSlotsPerPage) return 0;
  const uint32_t bitmap_size = base::RoundUp(room / block_size, kBitsPerWord) / kBitsPerByte;
  return (room - bitmap_size) / block_size;
}

}  // namespace

void CBlockPool::Page::Unlink() {
  previous->next = next;
  next->previous = previous;
}

void CBlockPool::Page::MoveToEndOf(Page& list) {
  Unlink();
  next = &list;
  previous = list.previous;
  previous->next = list.previous = this;
}

CBlockPool::CBlockPool(uint32_t block_size, uint32_t minimum) { Init(block_size, minimum); }

// Takes no lock: at process exit its holder may have been ended without leaving it.
CBlockPool::~CBlockPool() { ReleasePages(); }

void CBlockPool::Init(uint32_t block_size, uint32_t minimum) {
  const base::ScopedLock lock{lock_};
  if (ready_ || block_size == 0) return;
  block_size_ = block_size;
  minimum_ = minimum != 0 ? minimum : kDefaultMinimum;
  slots_per_page_ = SlotsPerPage(sizeof(Page), block_size);
  ready_ = true;
}

void* CBlockPool::Allocate() {
  const base::ScopedLock lock{lock_};
  if (!ready_) return nullptr;
  const bool from_heap = slots_per_page_ == 0;
  void* const block = from_heap ? std::malloc(block_size_) : AllocateSlot();
  if (!block) return nullptr;
  if (from_heap) ++capacity_;
  ++used_;
  return block;
}

void CBlockPool::Free(void* block) {
  const base::ScopedLock lock{lock_};
  if (!block || !ready_) return;
  --used_;
  if (slots_per_page_ == 0) {
    std::free(block);
    --capacity_;
  } else {
    FreeSlot(block);
  }
}

void CBlockPool::ReleaseAll() {
  const base::ScopedLock lock{lock_};
  ReleasePages();
  capacity_ = used_ = 0;
  ready_ = false;
}

uint32_t CBlockPool::GetUsed() const {
  const base::ScopedLock lock{lock_};
  return used_;
}

uint32_t CBlockPool::GetCapacity() const {
  const base::ScopedLock lock{lock_};
  return capacity_;
}

BitmapView CBlockPool::Occupancy(Page& page) const {
  return BitmapInit(reinterpret_cast<uint8_t*>(&page) + sizeof page, slots_per_page_);
}

uint8_t* CBlockPool::Slots(Page& page) const {
  return reinterpret_cast<uint8_t*>(&page) + PageSize() - slots_per_page_ * block_size_;
}

void* CBlockPool::AllocateSlot() {
  if (open_pages_.IsAlone() && !AddPage()) return nullptr;
  Page& page = *open_pages_.next;
  const uint32_t slot = BitmapFindClearAndSet(Occupancy(page), 1, 0);
  if (BitmapFindClearRun(Occupancy(page), 1, slot) == kNoBit) page.MoveToEndOf(full_pages_);
  return Slots(page) + slot * block_size_;
}

void CBlockPool::FreeSlot(void* block) {
  const auto address = reinterpret_cast<uintptr_t>(block);
  Page& page = *reinterpret_cast<Page*>(base::RoundDown(address, PageSize()));
  BitmapClearRange(Occupancy(page), (static_cast<uint8_t*>(block) - Slots(page)) / block_size_, 1);
  page.MoveToEndOf(open_pages_);
  const bool is_spare = open_pages_.next != &page && capacity_ >= minimum_;
  if (is_spare && BitmapFindSetRun(Occupancy(page), 1, 0) == kNoBit) ReleasePage(page);
}

bool CBlockPool::AddPage() {
  void* address = nullptr;
  SIZE_T size = PageSize();
  if (!NT_SUCCESS(NtAllocateVirtualMemory(NtCurrentProcess(), &address, 0, &size, MEM_COMMIT,
                                          PAGE_READWRITE))) {
    return false;
  }
  std::construct_at(static_cast<Page*>(address))->MoveToEndOf(open_pages_);
  capacity_ += slots_per_page_;
  return true;
}

void CBlockPool::ReleasePage(Page& page) {
  page.Unlink();
  capacity_ -= slots_per_page_;
  void* address = &page;
  SIZE_T whole_region = 0;
  NtFreeVirtualMemory(NtCurrentProcess(), &address, &whole_region, MEM_RELEASE);
}

void CBlockPool::ReleasePages() {
  for (Page* list : {&open_pages_, &full_pages_}) {
    while (!list->IsAlone()) ReleasePage(*list->next);
  }
}

}  // namespace engine
