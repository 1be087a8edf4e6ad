// The speed and the memory of jobs, through the DLL's exports. Files lie on Wine's own drive,
// volumes on the test machine. The assertions only make sure that the work was really done.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "bench/bare_loops.h"
#include "bench/peak_memory.h"
#include "bench/table.h"
#include "engine/passes/generator.h"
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

double TimeRunList(const Paths& paths, uint32_t method = KVQX_METHOD_ZEROS) {
  std::wstring list;
  for (const std::wstring& path : paths) list += path + L'|';
  const double time = Milliseconds([&] { REQUIRE(RunList(list.c_str(), method, 0, GoOn) == 1); });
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

struct Place {
  uint32_t drive_id = 0;
  int region = 0;
};

// Where the only disk's volume lies in the host's drive view.
Place FindTheVolume() {
  RefreshDrives();
  DriveRecord* drive = nullptr;
  REQUIRE(GetDriveProparty(0, &drive) == 1);
  const std::span regions{drive->regions, drive->region_count};
  const Place place{drive->id, static_cast<int>(std::ranges::find(regions, KVQX_REGION_VOLUME,
                                                                  &RegionRecord::kind) -
                                                regions.begin())};
  FreeDriveProparty(&drive);
  return place;
}

void PrintVolumeMemory(machine::Machine& pc, uint64_t size, const std::string& name) {
  machine::Volume& volume = pc.AddVolume({.format = machine::Format::kNtfs, .size = size});
  const auto [id, region] = FindTheVolume();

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

// The best of a few whole-volume wipes of each method, taken in turns, on the test machine.
std::pair<double, double> CompareVolumeMethods(machine::Machine& pc, uint64_t size, uint32_t method,
                                               uint32_t against, int rounds) {
  machine::Volume& volume = pc.AddVolume({.format = machine::Format::kRaw, .size = size});
  const auto [id, region] = FindTheVolume();
  const auto wipe = [&](uint32_t which) {
    return Milliseconds([&] { REQUIRE(EraseRegion(id, region, which, 0, RequireNoError) == 1); });
  };
  std::pair<double, double> best{INFINITY, INFINITY};
  for (int round = 0; round < rounds; ++round) {
    best.first = std::min(best.first, wipe(method));
    best.second = std::min(best.second, wipe(against));
  }
  pc.RemoveDisk(volume.disk());
  return best;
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

// The best of a few rounds of each method on the same file, taken in turns.
std::pair<double, double> CompareMethods(uint64_t size, uint32_t method, uint32_t against,
                                         int rounds) {
  std::pair<double, double> best{INFINITY, INFINITY};
  for (int round = 0; round < rounds; ++round) {
    best.first = std::min(best.first, TimeRunList(MakeFiles(1, size), method));
    best.second = std::min(best.second, TimeRunList(MakeFiles(1, size), against));
  }
  return best;
}

TEST_CASE("random passes") {
  const auto [random, zeros] =
      CompareMethods(kLargeFileSize, KVQX_METHOD_RANDOM, KVQX_METHOD_ZEROS, 7);
  PrintRow("RunList, 256 MiB file, zero pass", zeros, "ms");
  PrintRow("RunList, 256 MiB file, random pass", random, "ms");
  PrintRow("RunList, 256 MiB file, random pass / zero pass", random / zeros, "x", Goal::kAtMost,
           1.1);
  // Thirty-five passes over a smaller file. A job of one zero pass less one over an empty file is
  // what each pass adds to the job, and 35 of them stand for a job of 35 zero passes.
  constexpr uint64_t kGutmannFileSize = 32 * kMiB;
  const auto [gutmann, zero] =
      CompareMethods(kGutmannFileSize, KVQX_METHOD_GUTMANN, KVQX_METHOD_ZEROS, 3);
  const double empty = CompareMethods(0, KVQX_METHOD_ZEROS, KVQX_METHOD_ZEROS, 3).first;
  PrintRow("RunList, 32 MiB file, Gutmann / 35 zero passes",
           gutmann / (empty + 35 * (zero - empty)), "x", Goal::kAtMost, 1.1);
}

// The generator as the DLL runs it: 32-bit code, with whatever vectors the processor has.
TEST_CASE("random fill in the 32-bit build") {
  constexpr size_t kBufferSize = 64 * base::kKiB;
  base::Bytes buffer(kBufferSize, 0);
  const auto best_of = [&](auto fill) {
    double best = INFINITY;
    for (int round = 0; round < 300; ++round) best = std::min(best, Milliseconds(fill));
    return best;
  };
  const double plain =
      best_of([&] { engine::GenerateMixed(1, buffer, engine::InstructionSet::kPlain); });
  const double mixed =
      best_of([&] { engine::GenerateMixed(1, buffer, engine::BestInstructionSet()); });
  PrintRow("random fill, 32-bit, plain", kBufferSize / plain / 1000, "MB/s");
  PrintRow("random fill, 32-bit, best instructions / plain", plain / mixed, "x");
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
  // The library starts only once in a process, so the volumes' speed is measured here too.
  const auto [random, zeros] =
      CompareVolumeMethods(pc, 512 * kMiB, KVQX_METHOD_RANDOM, KVQX_METHOD_ZEROS, 3);
  PrintRow("EraseRegion, 512 MiB volume, random pass / zero pass", random / zeros, "x",
           Goal::kAtMost, 1.1);
  DeinitUrm();
}

}  // namespace bench
