#include "engine/io/step_flush.h"
#include "engine/devices/wipe_disk.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"

using namespace engine;
using namespace machine;
using base::kMiB;

namespace {

// Two steps and a half, so that each pass flushes twice on the way.
constexpr uint64_t kLength = 5 * kFlushStep / 2;

Result Wipe(test::Rig& rig, Disk& disk) {
  return WipeRange(rig.context, disk.NtPath().c_str(), kMiB, kLength, test::Rig::Listen, &rig,
                   /*keep_counters=*/false);
}

}  // namespace

TEST_CASE("passes: a long one flushes on the way, and once more at its end") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kLength + 2 * kMiB});
  test::Rig rig{kThreePassMethod};
  CHECK(Wipe(rig, disk) == kOk);

  // "w" for each run of writes, "f" for each flush: the step flushes run beside the writes.
  std::string order;
  for (const Call& call : pc.record().WritesAndFlushes()) {
    const char word = call.op == Op::kFlush ? 'f' : 'w';
    if (word == 'f' || !order.ends_with('w')) order += word;
  }
  CHECK(order ==
        "wfwfwf"
        "wfwfwf"
        "wfwfwf");
  CHECK(rig.context.last_status == STATUS_SUCCESS);
  CHECK(rig.WasTold(STATUS_SUCCESS));
}

TEST_CASE("passes: a flush on the way that fails is the pass's failure") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = kLength + 2 * kMiB});
  pc.faults().Fail({.op = Op::kFlush, .nth = 1}, STATUS_DEVICE_NOT_READY);
  test::Rig rig;
  rig.context.passes[0] = std::make_unique<CBytePass>(0x5A);

  CHECK(Wipe(rig, disk) == kFailed);

  CHECK(rig.context.last_status == STATUS_DEVICE_NOT_READY);
  const auto pass_end =
      std::ranges::find(rig.reports, Operation::kPassEnd, &test::Heard::operation);
  REQUIRE(pass_end != rig.reports.end());
  CHECK(pass_end->status == STATUS_DEVICE_NOT_READY);
  CHECK(disk.IsFilledWith(0x5A, {kMiB, kLength}));
}
