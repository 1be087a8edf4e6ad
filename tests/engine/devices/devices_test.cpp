/*
 * Wipes ranges, volumes and whole disks of a simulated machine, then looks at the image, the
 * recorded calls and the reports. A case builds a Machine, adds a disk or volume, sets faults if
 * it needs them, and runs the engine through a Rig, whose listener collects the reports and can
 * ask for a stop. What the device holds is checked in the image, not taken from the result.
 * Digests taken before a wipe show whether the space beside the target changed. The sweeps at the
 * end fail one call after another until a run no longer meets the fault.
 */
#include <deque>

#include "engine/devices/wipe_disk.h"
#include "engine/devices/wipe_volume.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"
#include "tests/machine/self/handles.h"

using namespace engine;
using namespace machine;
using base::kKiB;
using base::kMiB;
using test::Heard;
using test::Rig;

namespace {

constexpr uint8_t kMark = 0x5A;

// One pass of a byte that no fresh image is filled with.
struct MarkingRig : Rig {
  // Just the first pass is replaced. The checks for kMark need it to be the last byte written, so
  // the default method of Rig must have a single pass.
  MarkingRig() { context.passes[0] = std::make_unique<CBytePass>(kMark); }
};

Result Wipe(Rig& rig, Disk& disk, Range range) {
  return WipeRange(rig.context, disk.NtPath().c_str(), range.offset, range.length, Rig::Listen,
                   &rig, /*keep_counters=*/false);
}

Result Wipe(Rig& rig, Volume& volume, bool force = false) {
  return WipeVolume(rig.context, volume.NtPath().c_str(), /*lock=*/true, Rig::Listen, &rig, force,
                    /*keep_counters=*/false);
}

std::deque<uint32_t> lock_answers;

uint32_t AnswerLockQuestion(uint32_t) {
  // The answers are global because the callback gets a number and no pointer to the case. On an
  // empty queue at throws, where front would be undefined: that is a question more than the case
  // expects.
  const uint32_t answer = lock_answers.at(0);
  lock_answers.pop_front();
  return answer;
}

}  // namespace

TEST_CASE("range: exactly its bytes change, and every chunk is reported") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    Machine pc{windows};
    Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = 2 * kMiB});
    disk.PlantInImage();
    // 65 KiB make one chunk of 64 KiB and a rest of 1 KiB, which with the end of the pass gives
    // three reports. They are 66560 bytes, hence the 130 items of 512 bytes in items_total.
    const Range range{kMiB + 512, 65 * kKiB};
    const Range before{0, range.offset};
    const Range behind{range.offset + range.length};
    const std::pair digests{disk.Digest(before), disk.Digest(behind)};
    MarkingRig rig;

    CHECK(Wipe(rig, disk, range) == kOk);

    CHECK(disk.IsFilledWith(kMark, range));
    CHECK(digests == std::pair{disk.Digest(before), disk.Digest(behind)});
    CHECK_FALSE(disk.reserved);
    REQUIRE(rig.reports.size() == 3);
    CHECK(rig.reports[0].bytes_done == 64 * kKiB);
    CHECK(rig.reports[1].bytes_done == range.length);
    CHECK(rig.reports[1].items_done == 512);
    CHECK(rig.reports[1].items_total == 130);
    CHECK(rig.reports[2].operation == Operation::kPassEnd);
  }
}

TEST_CASE("range: each method's passes arrive in order, with a flush after each") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    Machine pc{windows};
    Disk& disk = pc.AddDisk({.style = Style::kBlank});
    for (uint32_t method = 0; method <= kZeroMethod; ++method) {
      CAPTURE(method);
      Rig rig{method};
      // The machine serves the methods one after another, so the record is emptied to hold the
      // calls of this one alone. 128 KiB are two chunks, which with the flush makes three calls a
      // pass: index 7 is the second write of the third pass.
      pc.record().Clear();
      CHECK(Wipe(rig, disk, {kMiB, 128 * kKiB}) == kOk);

      const std::vector<machine::Call> calls = pc.record().WritesAndFlushes();
      REQUIRE(calls.size() == 3 * rig.context.passes.size());
      for (size_t index = 0; index < calls.size(); ++index) {
        const CPass& pass = *rig.context.passes[index / 3];
        const machine::Call& call = calls[index];
        REQUIRE(call.op == (index % 3 == 2 ? Op::kFlush : Op::kWrite));
        if (call.op == Op::kFlush) continue;
        base::Bytes pattern(call.head.size());
        pass.Fill(pattern);
        // Both writes of a pass are compared with a pattern that starts at its first byte. A
        // three-byte pattern therefore has to start afresh with each write, as 65536 is not a
        // multiple of three. Random bytes cannot be foretold, so for them the record just must not
        // show a fill.
        CHECK((pass.IsConstant() ? call.head == pattern : !call.fill));
      }
    }
  }
}

TEST_CASE("range: nothing is written for an empty one, or one whose end wraps around") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank});
  Rig rig{kThreePassMethod};
  CHECK(Wipe(rig, disk, {kMiB, 0}) == kOk);
  REQUIRE(rig.reports.size() == 1);
  CHECK(rig.reports[0].pass_index == 3);
  // The offset is 512 below 2^64, so adding 1 MiB wraps around to 1 MiB less 512, which lies
  // within the disk. A check of the end alone would let this range through.
  CHECK(Wipe(rig, disk, {UINT64_MAX - 511, kMiB}) == kFailed);
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE("range: the large buffer serves from ten times its size on") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank, .size = 160 * kMiB});
  for (const auto& [length, chunk] :
       {std::pair{160 * kMiB - 512, 64 * kKiB}, {160 * kMiB, 16 * kMiB}}) {
    Rig rig;
    // A stop at the first report shows the size of the first chunk without writing the whole
    // length. Ten times 16 MiB is 160 MiB, so one sector less still goes in chunks of 64 KiB.
    rig.stop_at = [](const Heard&) { return true; };
    CHECK(Wipe(rig, disk, {0, length}) == kStopped);
    REQUIRE(rig.reports.size() == 1);
    CHECK(rig.reports[0].bytes_done == chunk);
  }
}

TEST_CASE("range: a failure does not end the passes, but it is the result") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank});
  // Faults set without a status fail with this one. doctest runs the case once for each SUBCASE,
  // which sets its faults before the shared checks below.
  NTSTATUS expected = STATUS_IO_DEVICE_ERROR;
  SUBCASE("the first of two") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 1});
    pc.faults().Fail({Op::kFlush}, STATUS_DEVICE_NOT_READY);
  }
  SUBCASE("a flush") { pc.faults().Fail({Op::kFlush}); }
  SUBCASE("a write that was pending") {
    pc.faults().Pend({Op::kWrite});
    disk.AddBadSectors({0, 512});
    expected = STATUS_DEVICE_DATA_ERROR;
  }
  SUBCASE("a device that cannot flush has not failed") {
    pc.faults().Fail({Op::kFlush}, STATUS_INVALID_DEVICE_REQUEST);
    expected = STATUS_SUCCESS;
  }
  MarkingRig rig;

  CHECK(Wipe(rig, disk, {0, 256 * kKiB}) == (expected == STATUS_SUCCESS ? kOk : kFailed));

  CHECK(rig.context.last_status == expected);
  CHECK(rig.WasTold(expected));
  // Where a write fails, it is that of the first chunk, so the rest of the range shows that the
  // pass went on after it.
  CHECK(disk.IsFilledWith(kMark, {64 * kKiB, 192 * kKiB}));
}

TEST_CASE("volume: it is overwritten to its last sector, and its neighbour is not") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    for (const Style style : {Style::kMbr, Style::kGpt}) {
      Machine pc{windows};
      Disk& disk = pc.AddDisk({.style = style,
                               .partitions = {{.format = Format::kNtfs, .size = 4 * kMiB},
                                              {.format = Format::kFat12}}});
      const uint64_t neighbour = disk.volume(1).Digest();
      const Secret secret = disk.volume(0).PlantInFile(L"resident", 300);
      MarkingRig rig;

      CHECK(Wipe(rig, disk.volume(0)) == kOk);

      // Its file system is gone, and cannot write back what it read before the lock.
      CHECK(Opened{disk.volume(0).NtPath(L"later"), kReadWrite, 0, FILE_CREATE}.status ==
            STATUS_UNRECOGNIZED_VOLUME);
      CHECK_THROWS(disk.volume(0).WriteFile(L"later", "a program writes"));
      CHECK_FALSE(disk.volume(0).ImageHolds(secret));
      CHECK(disk.volume(0).IsFilledWith(kMark));
      CHECK_FALSE(disk.volume(0).IsLocked());
      CHECK(disk.volume(1).Digest() == neighbour);
      CHECK(disk.IsConsistent());
    }
  }
}

TEST_CASE("volume: a dismount that fails after the passes is the failure") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME});
  MarkingRig rig;
  CHECK(Wipe(rig, volume) == kFailed);
  CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
  // The volume was already overwritten when the dismount failed, and the lock is given back even
  // so.
  CHECK(volume.IsFilledWith(kMark));
  CHECK_FALSE(volume.IsLocked());
}

TEST_CASE("volume: where only the file system knows the size, its tables count too") {
  Machine pc{Windows::k2000};
  Volume& volume = pc.AddVolume(Format::kFat12);
  const Secret secret = volume.PlantInFreeSpace();
  // Without the partition's length the size must come from the file system, which counts clusters.
  // On FAT the tables and the root directory lie before the clusters, so a size made of clusters
  // alone would stop short of the volume's end.
  pc.faults().Fail({Op::kControl, IOCTL_DISK_GET_PARTITION_INFO});
  Rig rig;
  CHECK(Wipe(rig, volume) == kOk);
  CHECK_FALSE(volume.ImageHolds(secret));

  pc.faults().Fail({Op::kQueryVolume});
  CHECK(Wipe(rig, volume) == kOpenFailed);
}

TEST_CASE("volume: when the lock is refused") {
  struct Case {
    Windows windows;
    // What the callback returns, in order; when this is empty, no callback is set.
    std::deque<uint32_t> answers;
    bool force;
    Result result;
  };
  constexpr uint32_t kDismount = 3;
  // From Vista on, Windows refuses raw writes to a volume whose file system is mounted and not
  // locked. Going on without the lock therefore works on XP but fails on Vista, where the dismount
  // has to come first.
  const Case cases[] = {
      {Windows::kXp, {}, false, kLockRefused},
      {Windows::kXp, {}, true, kOk},
      {Windows::kXp, {kTryLockAgain, kTryLockAgain, kGoOnWithoutLock}, false, kOk},
      {Windows::kVista, {kGoOnWithoutLock}, false, kFailed},
      {Windows::kVista, {kDismount}, false, kOk}};
  for (const Case& refusal : cases) {
    CAPTURE(&refusal - cases);
    Machine pc{refusal.windows};
    Volume& volume = pc.AddVolume(Format::kFat12);
    volume.in_use = true;
    const uint64_t digest = volume.Digest();
    MarkingRig rig;
    lock_answers = refusal.answers;
    if (!lock_answers.empty()) rig.context.SetRetryCallback(AnswerLockQuestion);

    CHECK(Wipe(rig, volume, refusal.force) == refusal.result);

    // Together with at in the callback this checks the number of questions: the third case has to
    // ask exactly three times.
    CHECK(lock_answers.empty());
    CHECK(volume.IsFilledWith(kMark) == (refusal.result == kOk));
    if (refusal.result == kLockRefused) CHECK(volume.Digest() == digest);
  }
}

TEST_CASE("volume: a dismounted one may refuse the flush, but not a write") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat12);
  MarkingRig rig;
  pc.faults().Fail({Op::kFlush}, STATUS_VOLUME_DISMOUNTED);
  CHECK(Wipe(rig, volume) == kOk);
  CHECK(volume.IsFilledWith(kMark));

  // The same status from a write means that bytes did not reach the volume, so it cannot be passed
  // over as it is for the flush.
  pc.faults().Fail({Op::kWrite}, STATUS_VOLUME_DISMOUNTED);
  CHECK(Wipe(rig, volume) == kFailed);
}

TEST_CASE("disk: it is overwritten to its last sector, however it tells its size") {
  struct Case {
    Windows windows;
    uint32_t sector_size;
    // The control code that the disk answers with STATUS_INVALID_DEVICE_REQUEST. The wipe has to
    // reach the last sector and report success without it.
    ULONG refused;
  };
  const Case cases[] = {{Windows::kVista, 512, IOCTL_DISK_GET_LENGTH_INFO},
                        {Windows::kVista, 4096, IOCTL_STORAGE_RESERVE},
                        {Windows::kXp, 512, IOCTL_DISK_DELETE_DRIVE_LAYOUT}};
  for (const Case& kind : cases) {
    CAPTURE(&kind - cases);
    Machine pc{kind.windows};
    Disk& disk =
        pc.AddDisk({.partitions = {{.format = Format::kFat12}}, .sector_size = kind.sector_size});
    pc.faults().Fail({Op::kControl, kind.refused}, STATUS_INVALID_DEVICE_REQUEST);
    MarkingRig rig;

    CHECK(WipeDisk(rig.context, disk.NtPath().c_str(), Rig::Listen, &rig, false) == kOk);

    CHECK(disk.IsFilledWith(kMark));
    CHECK(disk.volumes().empty());
    CHECK_FALSE(disk.reserved);
    CHECK(rig.reports.back().item_finished);
    // Items are sectors of the disk's own size, so with 4096-byte sectors the total is an eighth
    // of what 512 would give.
    CHECK(rig.reports.back().items_total == disk.size() / kind.sector_size);
  }
}

TEST_CASE("lists: a device that fails is the result, and the next is wiped unless stopped") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat12);
  const std::wstring missing = L"\\Device\\Missing";
  const test::Targets volumes{missing, volume.NtPath()};
  MarkingRig rig;
  const auto wipe_volumes = [&] {
    return WipeVolumeList(rig.context, &volumes, true, Rig::Listen, static_cast<Rig*>(&rig), false);
  };

  // The report of the missing device carries a Win32 code. Stopped at it, the list returns that
  // device's own kOpenFailed; going on to the next device turns the result into kFailed.
  rig.stop_at = [](const Heard& heard) { return heard.status == ERROR_FILE_NOT_FOUND; };
  CHECK(wipe_volumes() == kOpenFailed);
  CHECK(volume.IsConsistent());

  rig.stop_at = nullptr;
  CHECK(wipe_volumes() == kFailed);
  CHECK(rig.context.GetLastWin32Error() == ERROR_FILE_NOT_FOUND);
  CHECK(volume.IsFilledWith(kMark));

  const test::Targets disks{missing, volume.disk().NtPath()};
  CHECK(WipeDiskList(rig.context, &disks, nullptr, nullptr) == kFailed);
  CHECK(volume.disk().IsFilledWith(kMark));
}

TEST_CASE("devices: whichever write or flush fails, it is the result, and the neighbour stays" *
          doctest::test_suite("sweeps")) {
  struct Target {
    const char* name;
    Windows windows;
    Result (*wipe)(Rig& rig, Disk& disk);
  };
  const Target targets[] = {
      {"volume", Windows::kXp, [](Rig& rig, Disk& disk) { return Wipe(rig, disk.volume(0)); }},
      {"volume", Windows::kVista, [](Rig& rig, Disk& disk) { return Wipe(rig, disk.volume(0)); }},
      {"range", Windows::kXp,
       [](Rig& rig, Disk& disk) {
         return Wipe(rig, disk, {disk.volume(0).offset(), kMiB});
       }},
  };
  for (const Target& target : targets) {
    for (const Op op : {Op::kWrite, Op::kFlush}) {
      CAPTURE(std::string{target.name});
      CAPTURE(static_cast<int>(target.windows));
      CAPTURE(static_cast<int>(op));
      int nth = 1;
      // Each round builds a new machine and fails the nth call. Once a run makes fewer than nth
      // such calls, the fault has no hits, the wipe must succeed and the sweep is complete.
      for (;; ++nth) {
        CAPTURE(nth);
        Machine pc{target.windows};
        Disk& disk = pc.AddDisk({.partitions = {{.format = Format::kNtfs, .size = 4 * kMiB},
                                                {.format = Format::kFat12}}});
        const uint64_t neighbour = disk.volume(1).Digest();
        Rig rig{kThreePassMethod};
        const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
        const Result result = target.wipe(rig, disk);
        pc.faults().Clear();
        CHECK(disk.volume(1).Digest() == neighbour);
        if (fault.hits() == 0) {
          CHECK(result == kOk);
          break;
        }
        CHECK(result == kFailed);
        CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
      }
      MESSAGE(std::string{target.name}, " calls swept: ", nth - 1);
      // At least three calls were failed, so a fault that matched nothing would not let the sweep
      // pass.
      CHECK(nth > 3);
    }
  }
  // A whole disk.
  for (const Op op : {Op::kWrite, Op::kFlush}) {
    for (int nth = 1;; ++nth) {
      CAPTURE(nth);
      Machine pc;
      Disk& disk = pc.AddDisk({.partitions = {{.format = Format::kFat12}}});
      Rig rig{kThreePassMethod};
      const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
      const Result result = WipeDisk(rig.context, disk.NtPath().c_str(), Rig::Listen, &rig, false);
      pc.faults().Clear();
      if (fault.hits() == 0) {
        CHECK(result == kOk);
        MESSAGE("disk calls swept: ", nth - 1);
        break;
      }
      CHECK(result == kFailed);
      CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
    }
  }
}
