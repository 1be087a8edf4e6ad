#include "engine/io/step_flush.h"
#include "engine/devices/wipe_disk.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"
#include "tests/support/leftovers.h"

using namespace engine;
using namespace machine;
using base::kMiB;

namespace {

// Two steps and a half: a random pass flushes four times on the way, in steps that grow.
constexpr uint64_t kLength = 5 * kFlushStep / 2;

Result Wipe(test::Rig& rig, Disk& disk, uint64_t length = kLength) {
  return WipeRange(rig.context, disk.NtPath().c_str(), kMiB, length, test::Rig::Listen, &rig,
                   /*keep_counters=*/false);
}

// The bytes written before each flush; what was written after the last one is the last.
std::vector<uint64_t> StepsOf(Machine& pc) {
  std::vector<uint64_t> steps = {0};
  for (const Call& call : pc.record().WritesAndFlushes()) {
    if (call.op != Op::kFlush) {
      steps.back() += call.length;
      continue;
    }
    steps.push_back(0);
  }
  return steps;
}

}  // namespace

TEST_CASE("passes: a long random one flushes on the way, soon after its start; each at its end") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kLength + 2 * kMiB});
  // Zeros, ones, then random bytes.
  test::Rig rig{kThreePassMethod};
  CHECK(Wipe(rig, disk) == kOk);

  // The bytes written before each flush. The random pass's first steps are short, so that the
  // device starts while its first bytes are still made; they double up to a whole step. A constant
  // pass makes nothing while it writes, and flushes once.
  const std::vector<uint64_t> expected = {kLength,
                                          kLength,
                                          kFlushStep / 8,
                                          kFlushStep / 4,
                                          kFlushStep / 2,
                                          kFlushStep,
                                          kLength - 15 * kFlushStep / 8,
                                          0};
  CHECK(StepsOf(pc) == expected);
  CHECK(rig.context.last_status == STATUS_SUCCESS);
  CHECK(rig.WasTold(STATUS_SUCCESS));
}

TEST_CASE("passes: a random one that ends where a step ends flushes there only once") {
  Machine pc;
  constexpr uint64_t kStepsLength = 15 * kFlushStep / 8;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kStepsLength + 2 * kMiB});
  test::Rig rig{kRandomMethod};
  CHECK(Wipe(rig, disk, kStepsLength) == kOk);

  // The flush at the pass's end is the last step's: a flush on the way just before it would flush
  // nothing that it does not.
  const std::vector<uint64_t> expected = {kFlushStep / 8, kFlushStep / 4, kFlushStep / 2,
                                          kFlushStep, 0};
  CHECK(StepsOf(pc) == expected);
  CHECK(rig.WasTold(STATUS_SUCCESS));
}

TEST_CASE("passes: a flush on the way that fails is the pass's failure, and the pass goes on") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kLength + 2 * kMiB});
  const Secret last = disk.PlantInImage({kMiB + kLength - kMiB, kMiB});
  pc.faults().Fail({.op = Op::kFlush, .nth = 1}, STATUS_DEVICE_NOT_READY);
  test::Rig rig{kRandomMethod};

  CHECK(Wipe(rig, disk) == kFailed);

  CHECK(rig.context.last_status == STATUS_DEVICE_NOT_READY);
  const auto pass_end =
      std::ranges::find(rig.reports, Operation::kPassEnd, &test::Heard::operation);
  REQUIRE(pass_end != rig.reports.end());
  CHECK(pass_end->status == STATUS_DEVICE_NOT_READY);
  // Written to the end all the same.
  CHECK_FALSE(disk.ImageHolds(last));
  CHECK(pc.record().WritesAndFlushes().back().op == Op::kFlush);
}

TEST_CASE("passes: the threads that make random bytes end before the pass's end is told") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kLength + 2 * kMiB});
  const size_t before = test::OtherThreads().size();
  // The threads beside this one at the first report of bytes written, and at each pass's end.
  std::vector<size_t> on_the_way;
  std::vector<size_t> at_end;
  test::Rig rig{kRandomMethod};
  rig.stop_at = [&](const test::Heard& heard) {
    if (heard.operation == Operation::kPassEnd) at_end.push_back(test::OtherThreads().size());
    if (heard.operation != Operation::kPassEnd && heard.bytes_done > 0 && on_the_way.empty()) {
      on_the_way.push_back(test::OtherThreads().size());
    }
    return false;
  };
  CHECK(Wipe(rig, disk) == kOk);
  REQUIRE(on_the_way.size() == 1);
  CHECK(on_the_way[0] > before);
  // No more than before: a thread of an earlier case may end meanwhile.
  CHECK(at_end.size() == rig.context.pass_count);
  CHECK(std::ranges::all_of(at_end, [&](size_t threads) { return threads <= before; }));

  // A stop ends them too.
  rig.reports.clear();
  rig.stop_at = [](const test::Heard& heard) { return heard.bytes_done > 0; };
  CHECK(Wipe(rig, disk) == kStopped);
  CHECK(test::OtherThreads().size() <= before);
}
