// The random fill on this machine's own processor, against the plain algorithm.
#include <algorithm>
#include <cmath>

#include "bench/table.h"
#include "engine/passes/generator.h"

namespace {

using engine::InstructionSet;

constexpr uint32_t kState = 1;
constexpr size_t kBufferSize = 64 * 1024;
constexpr int kRounds = 300;

double BestTime(InstructionSet instructions, base::Bytes* buffer) {
  buffer->assign(kBufferSize, 0);
  double best = INFINITY;
  for (int round = 0; round < kRounds; ++round) {
    best =
        std::min(best, bench::Milliseconds([&] { GenerateMixed(kState, *buffer, instructions); }));
  }
  return best;
}

}  // namespace

int main() {
  constexpr struct {
    InstructionSet instructions;
    const char* measure;
    bench::Goal goal;
    double limit;
  } kRows[] = {
      {InstructionSet::kSse2, "random fill, SSE2 / plain", bench::Goal::kNone, 0},
      {InstructionSet::kAvx2, "random fill, AVX2 / plain", bench::Goal::kAtLeast, 6},
      {InstructionSet::kAvx512, "random fill, AVX-512 / plain", bench::Goal::kAtLeast, 16},
  };

  bench::PrintHead();
  base::Bytes expected;
  const double plain = BestTime(InstructionSet::kPlain, &expected);
  bench::PrintRow("random fill, plain", kBufferSize / plain / 1000, "MB/s");
  for (const auto& [instructions, measure, goal, limit] : kRows) {
    if (instructions > engine::BestInstructionSet()) {
      std::printf("%s: not on this processor\n", measure);
      continue;
    }
    base::Bytes filled;
    bench::PrintRow(measure, plain / BestTime(instructions, &filled), "x", goal, limit);
    if (filled != expected) {
      std::printf("error: these bytes are not those of the plain algorithm\n");
      return 1;
    }
  }
}
