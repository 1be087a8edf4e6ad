#include "tests/machine/held_memory.h"

#include <new>
#include <set>

#include "base/lock.h"

namespace machine {
namespace {

// Not the machine's lock: a measure reads this from a thread of its own while the machine works.
struct Held {
  base::CriticalSection lock;
  std::set<const void*> bases;
};

Held& TheHeld() {
  static Held held;
  return held;
}

}  // namespace

void* HoldPages(size_t size) {
  void* pages =
      VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc{};
  Held& held = TheHeld();
  const base::ScopedLock lock{held.lock};
  held.bases.insert(pages);
  return pages;
}

void ReleasePages(void* pages) {
  if (pages == nullptr) return;
  {
    Held& held = TheHeld();
    const base::ScopedLock lock{held.lock};
    held.bases.erase(pages);
  }
  VirtualFree(pages, 0, MEM_RELEASE);
}

bool IsHeldByMachine(const void* allocation_base) {
  Held& held = TheHeld();
  const base::ScopedLock lock{held.lock};
  return held.bases.contains(allocation_base);
}

}  // namespace machine
