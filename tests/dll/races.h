// Jobs whose threads race, and whose host answers 0 at a seeded moment. A run with --rand-seed=N
// tries other moments.
#pragma once

#include <array>
#include <climits>
#include <random>

#include "tests/dll/job_host.h"

namespace test {

struct Race {
  static constexpr uint32_t kHeadStart = 0;
  static constexpr uint32_t kUpdateInterval = 1;

  int threads;
  size_t stop_at;  // The call that is answered with the first 0, counted from 1.
  int zeros;       // 1, 2, or all calls from there on.

  // The job may have ended before that call.
  bool stopped(const auto& host) const { return host.reports.size() >= stop_at; }
};

// `run` runs one job for the host, with the race's settings. The first job is never stopped, and
// shows how many calls there are to choose from.
template <typename Record>
void RunRaces(JobHost<Record>& host, int rounds, const std::function<void(const Race&)>& run) {
  const unsigned seed = doctest::getContextOptions()->rand_seed;
  std::mt19937 random{seed};
  size_t calls = 0;
  for (int round = 0; round < rounds; ++round) {
    // Most calls are mere progress; the early ones, while the threads start, are worth more.
    const size_t among = round % 2 == 0 ? calls : std::min<size_t>(calls, 16);
    const Race race{.threads = static_cast<int>(1 + random() % 4),
                    .stop_at = round == 0 ? SIZE_MAX : 1 + random() % among,
                    .zeros = std::array{1, 1, 2, INT_MAX}[random() % 4]};
    INFO("seed ", seed, ", round ", round, ": ", race.threads, " threads, ", race.zeros,
         " zeros from call ", race.stop_at);
    host.reports.clear();
    host.StopAt([&host, race](const auto&) { return race.stopped(host); }, race.zeros);
    run(race);
    if (round == 0) calls = host.reports.size();
  }
}

}  // namespace test
