#include "engine/io/free_runs.h"
#include "base/text.h"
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
