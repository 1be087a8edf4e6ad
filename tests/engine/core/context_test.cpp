#include "engine/devices/unused_space.h"
#include "engine/devices/wipe_disk.h"
#include "engine/devices/wipe_volume.h"
#include "engine/files/erase.h"
#include "engine/move/secure_move.h"
#include "tests/engine/rig.h"

using namespace engine;
using test::Rig;

TEST_CASE("context: a report has a path and an item total even when the context has none") {
  Rig rig;
  CHECK(rig.context.ReportProgress());
  rig.context.progress_callback = Rig::Listen;
  rig.context.user_data = &rig;
  rig.context.ReportProgress();
  rig.context.ReportItemEnd(Operation::kWipeDisk);

  REQUIRE(rig.reports.size() == 2);
  CHECK(rig.reports[0].text == L"\\??\\ ");
  CHECK(rig.reports[0].items_total == 1);
  CHECK(rig.reports[1].path == nullptr);
  CHECK(rig.reports[1].status == 9);
  CHECK(rig.reports[1].item_finished);
}

TEST_CASE("entry points: no passes, and null arguments") {
  const auto wipe_all = [](CEraseContext& context, const wchar_t* path, const kvsdk::array* list) {
    return std::vector{EraseFile(context, path, false, nullptr, nullptr),
                       EraseList(context, list, nullptr, nullptr),
                       SecureMove(context, list, path, nullptr, nullptr, nullptr),
                       WipeRange(context, path, 0, 512, nullptr, nullptr, false),
                       WipeVolume(context, path, true, nullptr, nullptr, false, false),
                       WipeDisk(context, path, nullptr, nullptr, false)};
  };
  const wchar_t* const path = L"\\??\\C:\\missing";
  const test::Targets list{path};
  CEraseContext unprepared;
  CHECK(wipe_all(unprepared, path, &list) == std::vector(6, kNoPasses));
  Rig rig;
  CHECK(wipe_all(rig.context, nullptr, nullptr) == std::vector(6, kBadArgument));
}

TEST_CASE("unused space: a target is taken whole or not at all") {
  const UnusedSpace space = ParseUnusedSpaceTarget(
      L";\\Device\\unused;\\Device\\Harddisk0\\Partition0;1048576;8589934592;");
  CHECK(space.device == L"\\Device\\Harddisk0\\Partition0");
  CHECK(space.start == 1048576);
  CHECK(space.length == 8589934592);

  const std::wstring prefix = L";\\Device\\unused;";
  for (const std::wstring& text :
       {std::wstring{}, std::wstring{L";\\device\\unused;d;1;2;"}, prefix, prefix + L"d;1;2",
        prefix + L"d;;2;", prefix + L"d;1x;2;", prefix + L"d;18446744073709551616;2;",
        prefix + std::wstring(MAX_PATH, L'd') + L";1;2;"}) {
    CAPTURE(text);
    const UnusedSpace refused = ParseUnusedSpaceTarget(text.c_str());
    CHECK(refused.device.empty());
    CHECK(refused.start == UINT64_MAX);
    CHECK(refused.length == UINT64_MAX);
  }
  CHECK_FALSE(IsUnusedSpaceTarget(nullptr));
}
