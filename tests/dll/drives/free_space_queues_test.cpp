#include "src/dll/jobs/path_queue.h"
#include "tests/dll/drives/fixture.h"
#include "tests/dll/job_host.h"

namespace test {
namespace {

using Host = JobHost<FREESPACEWIPING_CALLBACK>;

}  // namespace

// The listing outruns the measuring, and with the head start the erase threads come last: both
// queues fill up and each side waits for the next.
TEST_CASE_FIXTURE(Computer, "more files than the queues hold are all measured and wiped") {
  constexpr int kFiles = 3 * PathQueue::kCapacity;
  constexpr size_t kFileSize = 5000;
  // Longer than any test: the erase must start because the measured files wait for it.
  dll.SetAnalyzeAdvance(UINT32_MAX);
  dll.SetUpdateInterval(1000);
  dll.SetThreadsLimit(2);
  Volume& volume = pc.AddVolume(Format::kNtfs);
  std::vector<Secret> secrets;
  for (int file = 0; file < kFiles; ++file) {
    const std::wstring path = L"many\\file" + std::to_wstring(file);
    volume.WriteFile(path, std::string(kFileSize, 'x'));
    if (file % (kFiles / 4) == kFiles / 4 - 1) secrets.push_back(volume.PlantInSlack(path));
  }
  REQUIRE(secrets.size() == 4);
  for (const Secret& secret : secrets) REQUIRE(volume.ImageHolds(secret));

  Host host;
  const auto [id, index] = Find(volume);
  const FreespaceRequest request{id, index, 0, 1, 0, 0, KVQX_METHOD_ZEROS, Host::Callback};
  REQUIRE(dll.EraseFreespace(&request) == 1);

  const Host::Report& last = host.reports.back();
  CHECK(last.steps == KVQX_STEP_JOB_ENDED);
  CHECK(last.files_analyzed == kFiles);
  CHECK(last.files_wiped == kFiles);
  CHECK(host.Where(&Host::Report::error).empty());
  for (const Secret& secret : secrets) CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(volume.ReadText(L"many\\file0") == std::string(kFileSize, 'x'));
  CHECK(volume.IsConsistent());
}

}  // namespace test

namespace test {

// A stop while both queues are full ends the walker and every thread that waits on a queue, the
// erase threads that have yet to start among them.
TEST_CASE_FIXTURE(Computer, "a stop while the queues are full ends the job") {
  constexpr int kFiles = 3 * PathQueue::kCapacity;
  dll.SetAnalyzeAdvance(UINT32_MAX);
  dll.SetUpdateInterval(1000);
  dll.SetThreadsLimit(2);
  Volume& volume = pc.AddVolume(Format::kNtfs);
  for (int file = 0; file < kFiles; ++file) {
    volume.WriteFile(L"many\\file" + std::to_wstring(file), std::string(5000, 'x'));
  }
  const auto [id, index] = Find(volume);
  const FreespaceRequest request{id, index, 0, 1, 0, 0, KVQX_METHOD_ZEROS, Host::Callback};
  // Once the first files are measured, and once the first is wiped.
  for (const auto figure : {&Host::Report::files_analyzed, &Host::Report::files_wiped}) {
    Host host;
    host.StopAt([figure](const Host::Report& report) { return report.*figure > 0; });
    CHECK(dll.EraseFreespace(&request) == 1);

    const Host::Report& last = host.reports.back();
    CHECK(last.steps == KVQX_STEP_JOB_ENDED);
    CHECK(last.files_wiped < kFiles);
    CHECK(volume.IsConsistent());
  }
}

}  // namespace test
