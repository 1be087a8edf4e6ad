#include <algorithm>
#include <span>

#include "kvqxurm.h"
#include "tests/dll/job_host.h"

namespace {

int KVQX_CALLBACK CountZerosAndScribble(void* scratch) {
  const std::span bytes{static_cast<uint8_t*>(scratch), 104};
  const int zeros = std::ranges::count(bytes, 0);
  std::ranges::fill(bytes, 0xAA);
  return zeros;
}

InvalidParameterRecord reported;

int KVQX_CALLBACK Remember(const InvalidParameterRecord* record) {
  reported = *record;
  return 0;
}

}  // namespace

TEST_CASE("settings: the defaults, and values kept unchecked") {
  CHECK(GetThreadsLimit() == 4);
  CHECK(GetAnalyzeAdvance() == 50000);
  CHECK(GetUpdateInterval() == 1000);
  const test::JobSettings restore{1};
  CHECK(SetThreadsLimit(-1) == -1);
  CHECK(GetThreadsLimit() == -1);
}

TEST_CASE("settings: the scratch buffer gives nothing away") {
  const int first = GuiTestBareFunky(0, CountZerosAndScribble);
  const int second = GuiTestBareFunky(0, CountZerosAndScribble);
  CHECK(first == 104);
  CHECK(second == 104);
  CHECK(GuiTestBareFunky(0, nullptr) == 0);
}

TEST_CASE("settings: an invalid parameter reaches the host") {
  const RuntimeParameterHandler before = InstallInvalidParameterHandler(Remember);
  const RuntimeParameterHandler installed = InstallInvalidParameterHandler(Remember);
  REQUIRE((installed != before));
  installed(L"x > 0", nullptr, L"file.c", 12, 0);
  CHECK(std::wstring{reported.expression} == L"x > 0");
  CHECK(std::wstring{reported.file} == L"file.c");
  CHECK(reported.line == 12);
}
