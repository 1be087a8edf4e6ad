// The speed and the memory of jobs, through the DLL's exports. Files lie on Wine's own drive,
// volumes on the test machine. The assertions only make sure that the work was really done.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "bench/bare_loops.h"
#include "bench/peak_memory.h"
#include "bench/table.h"
#include "tests/dll/job_host.h"
#include "tests/machine/machine.h"
#include "tests/support/process.h"

namespace bench {
namespace {

using base::kMiB;
using Paths = std::vector<std::wstring>;

constexpr uint64_t kSmallFileSize = 4096;
constexpr uint64_t kLargeFileSize = 256 * kMiB;
constexpr int kFilesInFolder = 50;

// What a job may commit beside the work buffers of its erase threads, and those buffers, in MiB.
constexpr double kAllowance = 8;
constexpr double kWorkBuffers = 16.125;

std::wstring NtPath(const std::wstring& path) { return L"\\??\\" + path; }

Paths MakeFiles(int count, uint64_t size) {
  Paths paths;
  for (int number = 0; number < count; ++number) {
    const std::wstring folder = test::ModulePath() + base::Format(L".%d", number / kFilesInFolder);
    CreateDirectoryW(folder.c_str(), nullptr);
    paths.push_back(folder + base::Format(L"\\file%04d.txt", number));
    WriteZeros(NtPath(paths.back()), size);
  }
  return paths;
}

void RequireGone(const Paths& paths) {
  for (const std::wstring& path : paths)
    REQUIRE(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES);
}

int KVQX_CALLBACK GoOn(const FileWipingStatus*) { return 1; }

double TimeRunList(const Paths& paths) {
  std::wstring list;
  for (const std::wstring& path : paths) list += path + L'|';
  const double time =
      Milliseconds([&] { REQUIRE(RunList(list.c_str(), KVQX_METHOD_ZEROS, 0, GoOn) == 1); });
  RequireGone(paths);
  return time;
}

double TimeBareLoop(const Paths& paths) {
  const double time = Milliseconds([&] {
    for (const std::wstring& path : paths) EraseBare(NtPath(path));
  });
  RequireGone(paths);
  return time;
}

struct Times {
  double library = INFINITY;
  double bare = INFINITY;
};

// The best of a few rounds, taken in turns so that both meet the same load.
Times Compare(int count, uint64_t size, int rounds) {
  Times best;
  for (int round = 0; round < rounds; ++round) {
    best.library = std::min(best.library, TimeRunList(MakeFiles(count, size)));
    best.bare = std::min(best.bare, TimeBareLoop(MakeFiles(count, size)));
  }
  return best;
}

template <typename Record>
int KVQX_CALLBACK RequireNoError(const Record* record) {
  if (record && record->error) std::abort();
  return 1;
}

void PrintVolumeMemory(machine::Machine& pc, uint64_t size, const std::string& name) {
  machine::Volume& volume = pc.AddVolume({.format = machine::Format::kNtfs, .size = size});
  RefreshDrives();
  DriveRecord* drive = nullptr;
  REQUIRE(GetDriveProparty(0, &drive) == 1);
  const std::span regions{drive->regions, drive->region_count};
  const int region =
      std::ranges::find(regions, KVQX_REGION_VOLUME, &RegionRecord::kind) - regions.begin();
  const uint32_t id = drive->id;
  FreeDriveProparty(&drive);

  const FreespaceRequest request{id, region, 0, 1, 1, 1, KVQX_METHOD_ZEROS, RequireNoError};
  PrintRow(("peak memory, free space of a volume of " + name).c_str(),
           PeakMemory([&] { REQUIRE(EraseFreespace(&request) == 1); }), "MiB", Goal::kAtMost,
           kWorkBuffers + kAllowance);
  PrintRow(("peak memory, all of a volume of " + name).c_str(), PeakMemory([&] {
             REQUIRE(EraseRegion(id, region, KVQX_METHOD_ZEROS, 0, RequireNoError) == 1);
           }),
           "MiB", Goal::kAtMost, kWorkBuffers + kAllowance);
  pc.RemoveDisk(volume.disk());
}

}  // namespace

TEST_CASE("a job with nothing to do") {
  PrintRow("RunList, empty list, first call", TimeRunList({}), "ms", Goal::kAtMost, 100);
  PrintRow("RunList, empty list, second call", TimeRunList({}), "ms", Goal::kAtMost, 100);
}

TEST_CASE("a large file") {
  const Times times = Compare(1, kLargeFileSize, 7);
  PrintRow("RunList, 256 MiB file", times.library, "ms");
  PrintRow("RunList, 256 MiB file / bare loop", times.library / times.bare, "x", Goal::kAtMost,
           1.1);

  const test::JobSettings one_thread{1, GetAnalyzeAdvance(), GetUpdateInterval()};
  const Times alone = Compare(1, kLargeFileSize, 7);
  PrintRow("RunList, 256 MiB file / bare loop, with one thread", alone.library / alone.bare, "x",
           Goal::kAtMost, 1.1);
}

TEST_CASE("small files") {
  const test::JobSettings one_thread{1, GetAnalyzeAdvance(), GetUpdateInterval()};
  const double few = Compare(250, kSmallFileSize, 2).library / 250;
  const Times many = Compare(2000, kSmallFileSize, 2);
  PrintRow("RunList, 2000 small files, per file", many.library / 2000, "ms");
  PrintRow("RunList, 2000 small files / bare loop", many.library / many.bare, "x", Goal::kAtMost,
           1.25);
  PrintRow("RunList, per file at 2000 / at 250", many.library / 2000 / few, "x", Goal::kAtMost,
           1.2);
}

TEST_CASE("memory") {
  for (const auto& [size, measure] :
       {std::pair{kSmallFileSize, "peak memory, a file of 4 KiB"},
        std::pair{kLargeFileSize, "peak memory, a file of 256 MiB"}}) {
    const Paths paths = MakeFiles(1, size);
    PrintRow(measure, PeakMemory([&] { TimeRunList(paths); }), "MiB", Goal::kAtMost, kAllowance);
  }

  machine::Machine pc;
  REQUIRE(InitUrm() == 1);
  PrintVolumeMemory(pc, 64 * kMiB, "64 MiB");
  PrintVolumeMemory(pc, 2 * base::kGiB, "2 GiB");
  DeinitUrm();
}

}  // namespace bench
