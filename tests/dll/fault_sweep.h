// Runs a job again and again, each time with another of the calls that a clean run makes failing:
// the first open, the second open, ... the last write, and so on for every kind of call.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace test {

// What a round has to do just before it starts the job: from then on the calls are counted, and
// the round's fault strikes.
using Arm = std::function<void()>;

inline const char* NameOf(machine::Op op) {
  static constexpr const char* kNames[] = {
      "open",       "read",         "write",        "flush",      "control",
      "query info", "set info",     "query volume", "set volume", "query directory",
      "lock range", "unlock range", "close"};
  return kNames[static_cast<size_t>(op)];
}

// `round` sets up its own objects, calls `arm`, runs the job and checks what the host was told.
// The first round has no fault; the others fail one call each with `status`. Returns how many
// rounds had a fault that struck.
inline int SweepFaults(machine::Machine& pc, const std::function<void(const Arm&)>& round,
                       NTSTATUS status = STATUS_IO_DEVICE_ERROR) {
  {
    INFO("without a fault");
    round([&pc] {
      pc.faults().Clear();
      pc.record().Clear();
    });
  }
  std::map<machine::Op, int> counts;
  for (const machine::Call& call : pc.record().All()) {
    if (call.op != machine::Op::kClose) ++counts[call.op];
  }
  int struck = 0;
  for (const auto& [op, count] : counts) {
    for (int nth = 1; nth <= count; ++nth) {
      INFO("the ", std::string{NameOf(op)}, " number ", nth, " of ", count, " fails");
      const machine::Fault* fault = nullptr;
      round([&] {
        pc.faults().Clear();
        pc.record().Clear();
        fault = &pc.faults().Fail({.op = op, .nth = nth}, status);
      });
      struck += fault != nullptr && fault->hits() > 0;
      // Threads share a job's work in any order, so a round may make fewer such calls than the
      // first one did. Its fault then has not struck, and must not strike the next round's set-up.
      pc.faults().Clear();
    }
  }
  pc.faults().Clear();
  return struck;
}

}  // namespace test
