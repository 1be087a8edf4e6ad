#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "base/scope_exit.h"
#include "sdk/foundation/managed_allocator.h"
#include "tests/machine/hook.h"
#include "tests/support/test.h"

namespace basement {
namespace {

using base::kMiB;
constexpr size_t kHeader = CManagedMemory::kHeaderSize;

struct SmallPool : CManagedMemory {
  SmallPool() { REQUIRE(SetRegionSize(kMiB) == STATUS_SUCCESS); }
  uint8_t* Get(size_t size, size_t alignment = 0) {
    return static_cast<uint8_t*>(Allocate(size, alignment));
  }
};

MEMORY_BASIC_INFORMATION RegionOf(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  VirtualQuery(address, &region, sizeof region);
  VirtualQuery(region.AllocationBase, &region, sizeof region);
  return region;
}

TEST_CASE("the pool agrees with a map of its blocks over a long random run") {
  SmallPool pool;
  std::mt19937 random{7};
  std::map<uint8_t*, size_t> blocks;
  std::set<void*> regions;
  const auto mark_of = [](const uint8_t* block) {
    return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(block) % 251);
  };
  const auto allocate = [&] {
    const size_t size = random() % (random() % 16 == 0 ? 60'000 : 200);
    const size_t alignment = size_t{1} << random() % 10;
    uint8_t* const block = pool.Get(size, alignment);
    REQUIRE(block != nullptr);
    REQUIRE(reinterpret_cast<uintptr_t>(block) % alignment == 0);
    const auto [place, is_new] = blocks.emplace(block, size);
    REQUIRE(is_new);
    if (place != blocks.begin()) {
      REQUIRE(std::prev(place)->first + std::prev(place)->second + kHeader <= block);
    }
    if (std::next(place) != blocks.end())
      REQUIRE(block + size + kHeader <= std::next(place)->first);
    std::memset(block, mark_of(block), size);
    regions.insert(RegionOf(block - kHeader).AllocationBase);  // An empty block may end its region.
  };
  const auto release = [&] {
    const auto [block, size] = *std::next(blocks.begin(), random() % blocks.size());
    REQUIRE(std::count(block, block + size, mark_of(block)) == static_cast<ptrdiff_t>(size));
    REQUIRE(pool.Free(block));
    REQUIRE_FALSE(pool.Free(block));
    blocks.erase(block);
  };

  for (int step = 0; step < 100'000; ++step) {
    const unsigned percent_allocating = step / 5'000 % 2 == 0 ? 65 : 35;
    blocks.empty() || random() % 100 < percent_allocating ? allocate() : release();
  }
  while (!blocks.empty()) release();

  // No byte was lost: each region is one block again.
  REQUIRE(regions.size() > 1);
  while (!regions.empty()) REQUIRE(regions.erase(pool.Get(kMiB - kHeader) - kHeader) == 1);
}

TEST_CASE("the pool places blocks first fit, the last freed first") {
  SmallPool pool;
  uint8_t* const first = pool.Get(200);
  pool.Get(8);
  uint8_t* const second = pool.Get(200);
  pool.Get(8);
  CHECK(second == first + 200 + kHeader + 8 + kHeader);
  pool.Free(first);
  pool.Free(second);

  CHECK(pool.Get(200 - 48) == second);  // 48 bytes stay with the block
  CHECK(pool.Get(200 - 49) == first);   // 49 become one of their own
  CHECK(pool.Get(49 - kHeader) == first + 200 - 49 + kHeader);
}

TEST_CASE("alignment may leave a gap at the start of a region, which comes back") {
  SmallPool pool;
  uint8_t* const block = pool.Get(kMiB - 64, 64);
  auto* const start = static_cast<uint8_t*>(RegionOf(block).AllocationBase);
  CHECK(block == start + 64);
  SUBCASE("with its block") { CHECK(pool.Free(block)); }
  SUBCASE("with all blocks") { pool.FreeAll(); }
  CHECK_FALSE(pool.Free(block));
  CHECK(pool.Get(kMiB - kHeader) == start + kHeader);
}

TEST_CASE("regions: their size, their growth and their limit") {
  CManagedMemory unsized;
  CHECK(unsized.Allocate(1, 0) == nullptr);
  CHECK(unsized.SetRegionSize(kMiB - 1) == STATUS_SUCCESS);
  CHECK(unsized.SetRegionSize(kMiB) == STATUS_INVALID_DEVICE_REQUEST);
  CHECK(RegionOf(unsized.Allocate(1, 0)).RegionSize == 32 * kMiB);

  SmallPool growing;
  CHECK(RegionOf(growing.Get(2 * kMiB - kHeader)).RegionSize == 3 * kMiB);

  SmallPool full;
  for (size_t i = 0; i < CManagedMemory::kMaxRegions; ++i) REQUIRE(full.Get(kMiB - kHeader));
  CHECK(full.AddRegion() == STATUS_INVALID_PARAMETER);
  CHECK(full.Allocate(1, 0) == nullptr);
}

TEST_CASE("a region that Windows refuses gives its answer, and the pool stays as it was") {
  const DWORD caller = GetCurrentThreadId();
  const machine::Hook refuse = machine::Intercept<decltype(NtAllocateVirtualMemory)>(
      L"ntdll.dll", "NtAllocateVirtualMemory",
      [caller](auto allocate, HANDLE process, void** address, ULONG_PTR zero_bits, SIZE_T* size,
               ULONG type, ULONG protection) {
        if (GetCurrentThreadId() == caller && *size == 3 * kMiB) return STATUS_COMMITMENT_LIMIT;
        return allocate(process, address, zero_bits, size, type, protection);
      });

  CManagedMemory refused;
  CHECK(refused.SetRegionSize(3 * kMiB) == STATUS_COMMITMENT_LIMIT);
  CHECK(refused.Allocate(1, 0) == nullptr);
  CHECK(refused.SetRegionSize(kMiB) == STATUS_SUCCESS);

  SmallPool pool;
  CHECK(pool.Get(2 * kMiB - kHeader) == nullptr);
  REQUIRE(pool.Get(kMiB - kHeader));
  CHECK(RegionOf(pool.Get(kMiB - kHeader)).RegionSize == kMiB);
}

TEST_CASE("a pool whose first region was refused tries again at the next request") {
  const DWORD caller = GetCurrentThreadId();
  int refusals = 2;
  const machine::Hook refuse = machine::Intercept<decltype(NtAllocateVirtualMemory)>(
      L"ntdll.dll", "NtAllocateVirtualMemory",
      [caller, &refusals](auto allocate, HANDLE process, void** address, ULONG_PTR zero_bits,
                          SIZE_T* size, ULONG type, ULONG protection) {
        if (GetCurrentThreadId() == caller && *size == 3 * kMiB && refusals-- > 0) {
          return STATUS_COMMITMENT_LIMIT;
        }
        return allocate(process, address, zero_bits, size, type, protection);
      });

  CManagedMemory pool;
  REQUIRE(pool.SetRegionSize(3 * kMiB) == STATUS_COMMITMENT_LIMIT);
  CHECK(pool.Allocate(1, 8) == nullptr);
  void* const block = pool.Allocate(1, 8);
  REQUIRE(block != nullptr);
  CHECK(RegionOf(block).RegionSize == 3 * kMiB);
  CHECK(pool.Free(block));
  CHECK(pool.SetRegionSize(kMiB) == STATUS_INVALID_DEVICE_REQUEST);
}

TEST_CASE("an impossible request gives null and does the pool no harm") {
  SmallPool pool;
  CHECK(pool.Allocate(SIZE_MAX, 0) == nullptr);
  CHECK(pool.Allocate(SIZE_MAX - kHeader - 7, 8) == nullptr);
  CHECK(pool.Allocate(SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1) == nullptr);
  CHECK(pool.Allocate(0xF0000000, 8) == nullptr);
  CHECK(pool.Allocate(8, 24) == nullptr);
  CHECK(pool.Allocate(kMiB - kHeader, 0) != nullptr);
  CHECK(RegionOf(pool.Get(1)).RegionSize == kMiB);

  CManagedAllocator<std::array<char, 64>> allocator;
  CHECK(allocator.allocate(0) == nullptr);
  CHECK_THROWS_WITH_AS(allocator.allocate(0x4000000),
                       "CManagedAllocator< T >::allocate() - Integer overflow.", std::length_error);
  CHECK_THROWS_AS(allocator.allocate(0x3FFFFFF), std::bad_alloc);
}

TEST_CASE("the pool frees only its own blocks, and reads nothing outside to find that out") {
  SmallPool pool;
  SmallPool other;
  uint8_t* const block = pool.Get(200);
  auto* const forbidden =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 1, MEM_RESERVE, PAGE_NOACCESS));
  const base::ScopeExit release{[&] { VirtualFree(forbidden, 0, MEM_RELEASE); }};

  CHECK_FALSE(pool.Free(nullptr));
  CHECK_FALSE(pool.Free(forbidden + 100));
  CHECK_FALSE(pool.Free(other.Get(200)));
  CHECK_FALSE(pool.Free(block - kHeader));
  std::memcpy(block + 100 - kHeader, block - kHeader, kHeader);
  CHECK_FALSE(pool.Free(block + 100));
  CHECK(pool.Free(block));
}

}  // namespace
}  // namespace basement
