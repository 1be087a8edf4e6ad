// Costs that must not grow faster than the work: the memory of the cluster-tip step against the
// number of files, and the calls of the free-cluster search against the number of free runs.
#include <span>
#include <string>

#include "base/text.h"
#include "bench/peak_memory.h"
#include "bench/table.h"
#include "engine/free_space/free_clusters.h"
#include "engine/passes/methods.h"
#include "tests/dll/job_host.h"
#include "tests/machine/machine.h"

namespace bench {
namespace {

constexpr int kFilesInFolder = 100;

// Paths of about 55 characters, as on a common volume.
std::wstring PathOf(int file) {
  return base::Format(L"folder%04d\\a-file-with-a-name-of-common-length-%06d.txt",
                      file / kFilesInFolder, file);
}

template <typename Record>
int KVQX_CALLBACK RequireNoError(const Record* record) {
  if (record && record->error) std::abort();
  return 1;
}

// Where the only disk's volume lies in the host's drive view.
std::pair<uint32_t, int> TheOnlyVolume() {
  RefreshDrives();
  DriveRecord* drive = nullptr;
  REQUIRE(GetDriveProparty(0, &drive) == 1);
  const std::span regions{drive->regions, drive->region_count};
  const int index = static_cast<int>(
      std::ranges::find(regions, KVQX_REGION_VOLUME, &RegionRecord::kind) - regions.begin());
  const std::pair place{drive->id, index};
  FreeDriveProparty(&drive);
  return place;
}

double TipStepMemory(machine::Machine& pc, int files) {
  machine::Volume& volume =
      pc.AddVolume({.format = machine::Format::kNtfs,
                    .size = uint64_t(files) * 2 * base::kKiB + 64 * base::kMiB});
  for (int file = 0; file < files; ++file) volume.WriteFile(PathOf(file), std::string_view{"x"});
  const auto [id, region] = TheOnlyVolume();
  const FreespaceRequest request{id, region, 0, 1, 0, 0, KVQX_METHOD_ZEROS, RequireNoError};
  const double peak = PeakMemory([&] { REQUIRE(EraseFreespace(&request) == 1); });
  pc.RemoveDisk(volume.disk());
  return peak;
}

bool Count(void* runs, const engine::ProgressReport& report) {
  if (report.operation != engine::Operation::kPassEnd) ++*static_cast<int*>(runs);
  return true;
}

// The bitmap windows and size queries of the search, for each run that it found.
double SearchCallsPerRun(machine::Machine& pc, bool wipe) {
  const auto calls = [&] {
    return pc.record().Find({.op = machine::Op::kControl, .code = FSCTL_GET_VOLUME_BITMAP}).size() +
           pc.record()
               .Find({.op = machine::Op::kQueryVolume, .code = FileFsSizeInformation})
               .size();
  };
  machine::Volume& volume =
      pc.AddVolume({.format = machine::Format::kNtfs, .size = 64 * base::kMiB});
  constexpr int kFiles = 4000;
  for (int file = 0; file < kFiles; ++file) {
    volume.WriteFile(base::Format(L"f%05d", file), std::string(volume.cluster_size(), 'x'));
  }
  for (int file = 0; file < kFiles; file += 2) volume.Delete(base::Format(L"f%05d", file));
  engine::CEraseContext context;
  REQUIRE(engine::InitQuorvidex(&context, engine::kZeroMethod) == engine::kOk);
  int runs = 0;
  pc.record().Clear();
  const std::wstring path = volume.NtPath();
  REQUIRE((wipe ? WipeFreeSpace(context, path.c_str(), Count, &runs, false)
                : EnumFreeSpace(context, path.c_str(), Count, &runs)) == engine::kOk);
  const double per_run = static_cast<double>(calls()) / runs;
  pc.RemoveDisk(volume.disk());
  return per_run;
}

}  // namespace

TEST_CASE("the cluster-tip step's memory does not grow with the files") {
  // The library starts once in a process, and the rows of the whole volumes end it: this file's
  // name puts these rows before them.
  machine::Machine pc;
  REQUIRE(InitUrm() == 1);
  // The test machine makes about 500 files a second, so 100,000 files stand for the many: enough
  // to show a growth of a hundred bytes a file.
  const double few = TipStepMemory(pc, 30000);
  const double many = TipStepMemory(pc, 100000);
  PrintRow("peak memory, cluster tips of 30,000 files", few, "MiB");
  PrintRow("peak memory, cluster tips of 100,000 files", many, "MiB");
  PrintRow("peak memory, cluster tips, 100,000 files less 30,000", many - few, "MiB", Goal::kAtMost,
           1);
}

TEST_CASE("the free-cluster search does not ask for each run") {
  machine::Machine pc;
  // Per thousand runs, so that the table's two decimals show them.
  PrintRow("free-cluster search, calls per 1,000 runs, listing",
           1000 * SearchCallsPerRun(pc, false), "", Goal::kAtMost, 100);
  PrintRow("free-cluster search, calls per 1,000 runs, wipe", 1000 * SearchCallsPerRun(pc, true),
           "", Goal::kAtMost, 100);
}

}  // namespace bench
