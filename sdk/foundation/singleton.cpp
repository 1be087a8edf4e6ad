#include "sdk/foundation/singleton.h"

#include "sdk/foundation/delivery_thread.h"

namespace basement::detail {
namespace {

std::atomic<LastDestruction*> newest_entry = nullptr;

void DestroyAll() {
  // What such a thread was working on may be half changed, and Windows is about to free it anyway.
  if (DeliveryThread::AnyWasKilledByExit()) return;
  while (LastDestruction* const entry = newest_entry) {
    newest_entry = entry->next;
    entry->destroy();
  }
}

// Runs ahead of every static constructor: what is registered first is called last.
[[gnu::constructor(101)]] void RegisterWithExit() { std::atexit(DestroyAll); }

}  // namespace

void DestroyLast(LastDestruction& entry) {
  entry.next = newest_entry;
  while (!newest_entry.compare_exchange_weak(entry.next, &entry)) {
  }
}

}  // namespace basement::detail
