#include "engine/passes/random.h"

#include "base/nt.h"
#include "engine/passes/generator.h"
#include "engine/passes/generator_team.h"

namespace engine {
namespace {

uint32_t SeedFromClock() {
  LARGE_INTEGER now{};
  NtQuerySystemTime(&now);
  return now.LowPart;
}

}  // namespace

void FillRandom(base::MutableByteSpan buffer) {
  if (buffer.size() < kSharedFillSize)
    return GenerateMixed(SeedFromClock(), buffer, BestInstructionSet());
  GeneratorTeam team;
  FillRandom(buffer, team);
}

void FillRandom(base::MutableByteSpan buffer, GeneratorTeam& team) {
  team.Generate(SeedFromClock(), buffer, BestInstructionSet());
}

void FillPlainRandom(base::MutableByteSpan buffer) { GeneratePlain(SeedFromClock(), buffer); }

}  // namespace engine
