// Each call of each kind that a free-space operation makes fails in turn: the operation must then
// never report success, must touch no live file and leave no fill file, and must end with the
// status of the call that failed rather than one of its consequences.
#include "tests/engine/free_space/fixture.h"

using namespace test;

namespace {

constexpr NTSTATUS kFailure = STATUS_IO_DEVICE_ERROR;

struct Sweep {
  std::string name;
  Format format;
  Result (*run)(Job& job, Volume& volume);
  // Whether it changes a live file's length or times for a while, and then puts them back.
  bool restores_files = false;
};

// A live file with a tip, a fragmented one and one in a folder, next to deleted files that leave
// free clusters, free records and deleted entries behind.
void Populate(Volume& volume) {
  volume.WriteFile(L"tip.bin", Secret{}.Content(5000));
  volume.SetTimes(L"tip.bin", 127000000000000000);
  volume.PlantInSlack(L"tip.bin");
  volume.WriteFile(L"DOCS\\SCATTER.BIN", Secret{}.Content(40000));
  volume.Fragment(L"DOCS\\SCATTER.BIN");
  volume.WriteFile(L"DOCS\\SMALL.TXT", "small enough for a record");
  PlantInDeletedFiles(volume, {300, 30000});
  volume.PlantInFreeSpace();
}

const Sweep kSweeps[] = {
    {"free clusters, NTFS", Format::kNtfs, [](Job& job, Volume& v) { return job.WipeClusters(v); }},
    {"free clusters, FAT", Format::kFat12, [](Job& job, Volume& v) { return job.WipeClusters(v); }},
    {"cluster tips, NTFS", Format::kNtfs,
     [](Job& job, Volume& v) { return job.WipeTips(v, L"tip.bin"); }, true},
    {"cluster tips, FAT", Format::kFat16,
     [](Job& job, Volume& v) { return job.WipeTips(v, L"tip.bin"); }, true},
    {"cluster tips, whole volume", Format::kNtfs,
     [](Job& job, Volume& v) {
       return WipeVolumeClusterTips(job.context, v.NtPath().c_str(), Job::Listen, &job, false);
     },
     true},
    {"MFT records, raw", Format::kNtfs, [](Job& job, Volume& v) { return job.WipeRecords(v); }},
    {"MFT records, filled", Format::kNtfs, [](Job& job, Volume& v) { return job.FillRecords(v); }},
    {"FAT entries", Format::kFat16, [](Job& job, Volume& v) { return job.WipeEntries(v); }},
};

struct Kind {
  std::string name;
  Match match;
  // Whether a failure of it must make the operation fail.
  bool is_a_write;
};

const Kind kKinds[] = {
    {"write", {Op::kWrite}, true},
    {"flush", {Op::kFlush}, true},
    {"move", {Op::kControl, FSCTL_MOVE_FILE}, true},
    {"bitmap", {Op::kControl, FSCTL_GET_VOLUME_BITMAP}, false},
    {"set information", {Op::kSetInformation}, false},
    {"open", {Op::kOpen}, false},
    {"read", {Op::kRead}, false},
};

Match Nth(Match match, int nth) {
  match.nth = nth;
  return match;
}

// One run with the n-th call of a kind failing, and the checks after it. The count of faults that
// struck: 0 once `nth` is beyond the calls of a clean run.
int FailOneCall(const Sweep& operation, const Kind& kind, int nth) {
  Machine pc;
  Volume& volume = pc.AddVolume(operation.format);
  Populate(volume);
  const Files before = FilesOf(volume);
  Job job{0x11, 0x22};
  const Fault& fault = pc.faults().Fail(Nth(kind.match, nth), kFailure);
  const Result result = operation.run(job, volume);
  pc.faults().Clear();
  if (fault.hits() == 0) {
    CHECK(result == kOk);
  } else if (kind.is_a_write || result != kOk) {
    CHECK(result != kOk);
    CHECK(job.context.last_status == kFailure);
  }
  // When a file's length or times cannot be put back, that is the failure of the operation.
  const bool may_stay_changed = operation.restores_files && kind.match.op == Op::kSetInformation;
  if (!may_stay_changed || result == kOk) CHECK((FilesOf(volume) == before));
  CHECK_FALSE(volume.IsLocked());
  CHECK(volume.IsConsistent());
  return fault.hits();
}

}  // namespace

TEST_CASE("both: whichever call of a free-space operation fails, it is no success" *
          doctest::test_suite("sweeps")) {
  for (const Sweep& operation : kSweeps) {
    CAPTURE(operation.name);
    for (const Kind& kind : kKinds) {
      CAPTURE(kind.name);
      int nth = 1;
      for (;; ++nth) {
        CAPTURE(nth);
        if (FailOneCall(operation, kind, nth) == 0) break;
      }
      MESSAGE(operation.name, ": ", kind.name, " calls swept: ", nth - 1);
    }
  }
}

TEST_CASE("the sweeps as XP" * doctest::test_suite("sweeps")) {
  CHECK(machine::PassesAs(machine::Windows::kXp, L"both: whichever*"));
}
