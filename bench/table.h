// The table that the benchmarks print together.
#pragma once

#include <chrono>
#include <cstdio>

namespace bench {

enum class Goal { kNone, kAtLeast, kAtMost };

inline void PrintHead() { std::printf("%-58s %14s   %s\n", "measure", "result", "goal"); }

inline void PrintRow(const char* measure, double value, const char* unit, Goal goal = Goal::kNone,
                     double limit = 0) {
  std::printf("%-58s %9.2f %-4s", measure, value, unit);
  if (goal != Goal::kNone) {
    const bool at_least = goal == Goal::kAtLeast;
    const bool met = at_least ? value >= limit : value <= limit;
    std::printf("   %s %.2f%s", at_least ? ">=" : "<=", limit, met ? "" : "  MISSED");
  }
  std::printf("\n");
  std::fflush(stdout);
}

template <typename Work>
double Milliseconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace bench
