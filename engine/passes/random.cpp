#include "engine/passes/random.h"

#include "base/nt.h"
#include "engine/passes/generator.h"

namespace engine {
namespace {

uint32_t SeedFromClock() {
  LARGE_INTEGER now{};
  NtQuerySystemTime(&now);
  return now.LowPart;
}

}  // namespace

void FillRandom(base::MutableByteSpan buffer) {
  GenerateMixed(SeedFromClock(), buffer, BestInstructionSet());
}

void FillPlainRandom(base::MutableByteSpan buffer) { GeneratePlain(SeedFromClock(), buffer); }

}  // namespace engine
