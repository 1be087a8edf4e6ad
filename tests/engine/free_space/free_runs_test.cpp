#include "engine/io/free_runs.h"
#include "base/text.h"
#include "engine/free_space/cluster_writer.h"
#include "tests/engine/free_space/fixture.h"

using namespace test;

namespace {

// A volume whose free space lies in many short runs: every other one of many small files is gone.
Volume& AddFragmentedVolume(Machine& pc, int files) {
  Volume& volume = pc.AddVolume(Format::kNtfs);
  for (int number = 0; number < files; ++number) {
    volume.WriteFile(base::Format(L"f%04d", number), std::string(volume.cluster_size(), 'x'));
  }
  for (int number = 0; number < files; number += 2) volume.Delete(base::Format(L"f%04d", number));
  return volume;
}

// The calls by which the free runs are found.
size_t SearchCalls(Machine& pc) {
  return pc.record().Find({.op = Op::kControl, .code = FSCTL_GET_VOLUME_BITMAP}).size() +
         pc.record().Find({.op = Op::kQueryVolume, .code = FileFsSizeInformation}).size();
}

}  // namespace

TEST_CASE("free runs: a window of the bitmap serves every run in it, and the size is asked once") {
  Machine pc;
  Volume& volume = AddFragmentedVolume(pc, 400);
  pc.record().Clear();
  Job job{0x11};
  CHECK(EnumFreeSpace(job.context, volume.NtPath().c_str(), Job::Listen, &job) == kOk);
  const size_t runs = job.ReportsOf(Operation::kListFreeClusters).size();
  REQUIRE(runs >= 150);
  // The opening step's own size query, and the search's at the begin and the end of its walk.
  CHECK(SearchCalls(pc) <= 4 + runs / 50);

  pc.record().Clear();
  CHECK(job.WipeClusters(volume) == kOk);
  CHECK(volume.FreeSpaceIsFilledWith(0x11));
  CHECK(SearchCalls(pc) <= 6 + runs / 50);
}

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// Every free run as a walk of `search` finds it, from the volume's start, each run once and in
// order.
Runs Walk(const std::function<NTSTATUS(uint64_t, FreeRun*)>& search) {
  Runs runs;
  for (FreeRun run{0, 0};;) {
    REQUIRE(search(run.first_lcn + run.length, &run) == STATUS_SUCCESS);
    if (!run) return runs;
    REQUIRE((runs.empty() || run.first_lcn >= runs.back().first + runs.back().second));
    // Where a window ends a run is found in two, at a place that depends on the windows read.
    if (!runs.empty() && runs.back().first + runs.back().second == run.first_lcn) {
      runs.back().second += run.length;
    } else {
      runs.emplace_back(run.first_lcn, run.length);
    }
  }
}

}  // namespace

// With a window of a few hundred clusters a walk crosses many windows; with the usual one a single
// window holds the whole volume, which a new walk must read again. Each search of the one by one
// walk reads the bitmap afresh.
TEST_CASE("free runs: a walk finds every run once, and a new walk sees the bitmap as it is now") {
  for (const size_t window_size : {sizeof(VOLUME_BITMAP_BUFFER) + 40, size_t{kBitmapBufferSize}}) {
    CAPTURE(window_size);
    Machine pc;
    Volume& volume = AddFragmentedVolume(pc, 400);
    ClusterSpace space;
    REQUIRE(space.Open(volume.NtPath()) == STATUS_SUCCESS);
    base::Bytes window(window_size);
    const auto one_by_one = [&](uint64_t start, FreeRun* run) {
      return FindNextFreeRun(space.volume.get(), start, run, window);
    };
    base::Bytes walk_window(window_size);
    FreeRunSearch search{walk_window};
    const auto walk = [&](uint64_t start, FreeRun* run) {
      return search.Next(space.volume.get(), start, run);
    };

    const Runs before = Walk(one_by_one);
    REQUIRE(before.size() >= 150);
    CHECK(Walk(walk) == before);

    // Clusters taken and freed since the last walk.
    for (int number = 1; number < 100; number += 2) volume.Delete(base::Format(L"f%04d", number));
    volume.WriteFile(L"taken", std::string(50 * volume.cluster_size(), 'y'));
    const Runs after = Walk(one_by_one);
    CHECK(after != before);
    CHECK(Walk(walk) == after);
  }
}
