#include "bench/peak_memory.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/event.h"
#include "base/thread.h"
#include "tests/machine/held_memory.h"
#include "tests/machine/machine.h"

namespace bench {
namespace {

// What the test machine holds for the volumes, as Windows would in its own memory, is not the
// library's either.
size_t CommittedBytes() {
  size_t committed = 0;
  const void* stack = nullptr;
  MEMORY_BASIC_INFORMATION region;
  for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) != 0;
       address += region.RegionSize) {
    if (region.State != MEM_COMMIT || region.Type != MEM_PRIVATE) continue;
    if (region.Protect & PAGE_GUARD) stack = region.AllocationBase;
    if (region.AllocationBase != stack && !machine::IsHeldByMachine(region.AllocationBase)) {
      committed += region.RegionSize;
    }
  }
  return committed;
}

// The test machine's record of calls grows with the work, and is not the library's.
void DropRecord() {
  if (machine::Machine* pc = machine::Machine::Current()) pc->record().Clear();
}

}  // namespace

double PeakMemory(const std::function<void()>& work) {
  const size_t idle = CommittedBytes();
  size_t peak = idle;
  base::Event done;
  const base::Thread sampler{[&] {
    for (; !done.Wait(1); DropRecord()) peak = std::max(peak, CommittedBytes());
  }};
  work();
  done.Set();
  sampler.Join();
  return static_cast<double>(peak - idle) / base::kMiB;
}

}  // namespace bench
