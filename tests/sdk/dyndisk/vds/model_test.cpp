// Dynamic disks in the storage object's model, and the life of the service.
#include <set>

#include "tests/machine/system/pauses.h"
#include "tests/sdk/dyndisk/vds/fixture.h"

namespace {

using namespace test;
using namespace storage;
using basement::ErrorCode;
using machine::DiskState;
using machine::Layout;
using machine::Windows;

constexpr wchar_t kBasicView[] = L"10:0+1 4:1+64 20:65+1";

TEST_CASE("model: volumes of every layout take the place of the partitions") {
  ThreeDisks m;
  SUBCASE("whole properties") {}
  SUBCASE("incomplete properties") { m.service.properties_result = 0x42715; }
  m.pc.AddVolume(machine::Format::kFat16);
  const struct {
    machine::DynamicVolume& volume;
    VolumeFlags flags;
    uint64_t capacity;
  } cases[] = {
      {m.AddVolume(Layout::kSimple, {&m.a}), VolumeFlag::kSystem | VolumeFlag::kActive, 8 * kM},
      {m.AddVolume(Layout::kSpanned, {&m.a, &m.b}), VolumeFlag::kSpanned, 16 * kM},
      {m.AddVolume(Layout::kStriped, {&m.b, &m.c}), VolumeFlag::kStriped, 16 * kM},
      {m.AddVolume(Layout::kMirrored, {&m.a, &m.c}), VolumeFlag::kMirrored, 8 * kM},
      {m.AddVolume(Layout::kRaid5, {&m.a, &m.b, &m.c}), VolumeFlag::kRaid5, 16 * kM},
  };
  auto& first = cases[0].volume;
  first.system = first.active = true;
  first.SetLetter(L'S');
  m.service.mount_points = {{&first, L"E:\\mount\\"}};

  CHECK(m.Refresh().size() == 4);
  CHECK(m.lib.GetVolumes(true, {}).size() == 6);
  CHECK(m.Regions(m.a) == L"10:0+1 2:1+8 2:9+8 2:17+8 2:25+8 1:33+32 20:65+1");
  CHECK(m.Drive(m.a)->flags == DriveFlag::kOnline);
  CHECK(m.Drive(m.a)->dynamic_disk_name.str() == machine::DynamicDisks::kOwnGroup);
  CHECK(m.Drive(m.a)->partition_alignment == kM);
  CHECK(m.Drive(m.a)->volumes.size() == 4);
  CHECK(m.Volume(first)->drive_letter == L'S');
  CHECK(m.Volume(first)->names.size() == m.Volume(cases[1].volume)->names.size() + 1);
  CHECK(m.Volume(first)->names.back().second_name.str() == L"E:\\mount\\");
  for (const auto& [source, flags, capacity] : cases) {
    const CVolume& volume = *m.Volume(source);
    CHECK(volume.flags.bits() == (flags | VolumeFlag::kDynamic | VolumeFlag::kOnDisk).bits());
    CHECK(volume.state == VolumeState::kReady);
    CHECK(volume.capacity == capacity);
    CHECK(volume.used_bytes == source.used_clusters * source.kClusterSize);
    CHECK(volume.extents.size() == source.extents.size());
  }
}

TEST_CASE("model: missing, failed and foreign disks") {
  ThreeDisks m;
  auto &missing = m.a, &failed = m.b, &present = m.c;
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  auto& mirror = m.AddVolume(Layout::kMirrored, {&present, &missing});
  auto& broken = m.AddVolume(Layout::kSpanned, {&present, &failed});
  m.disks.Lose(missing);
  m.disks.Lose(failed, DiskState::kFailed);

  // The length of the list with one of the two added is the number of the foreign disk.
  std::set<uint32_t> numbers;
  for (const auto& drive : m.Refresh()) numbers.insert(drive->disk_number);
  CHECK(numbers == std::set<uint32_t>{2, 3, 4, 5});
  CHECK(m.Drive(missing)->flags == (DriveFlag::kOffline | DriveFlag::kMissing));
  CHECK(m.Drive(failed)->flags == (DriveFlag::kOffline | DriveFlag::kFailed));
  CHECK(m.Drive(foreign)->flags == (DriveFlag::kOnline | DriveFlag::kForeign));
  CHECK(m.Drive(foreign)->dynamic_disk_name.str() == L"OtherDg0");
  CHECK(m.Drive(missing)->kind == DriveKind::kDynamic);
  CHECK(m.Drive(missing)->capacity == 64 * kM);
  CHECK(m.Volume(mirror)->state == VolumeState::kUnhealthy);
  CHECK(m.Volume(mirror)->extents.size() == 2);
  // Without a device, only the service tells these.
  CHECK(m.Volume(broken)->capacity == 16 * kM);
  CHECK(m.Volume(broken)->used_bytes == broken.used_clusters * broken.kClusterSize);

  CHECK(m.handler.DeleteVolume(m.Volume(broken)) == STATUS_SUCCESS);
  CHECK(m.disks.volumes() == std::vector{&mirror});

  INFO("a disk that arrives with the number made up for a missing one is not taken for it");
  CDrive* const stale = m.Drive(missing);
  while (m.pc.disks().size() <= stale->disk_number) m.pc.AddDisk({});
  CHECK(m.handler.GetDiskStatus(stale) == STATUS_SUCCESS);
  CHECK_FALSE(stale->flags.Has(DriveFlag::kOnline));
}

TEST_CASE("model: whichever call fails, no volume's space is called unallocated") {
  ThreeDisks m;
  m.AddVolume(Layout::kSimple, {&m.a});
  const wchar_t* const kVolumeAsGap = L"10:0+1 10:1+8 1:9+56 20:65+1";
  const struct {
    std::vector<std::string> calls;
    std::wstring regions;
  } cases[] = {
      {{"Refresh"}, kBasicView},
      {{"QueryProviders"}, kBasicView},
      {{"QueryPacks"}, kBasicView},
      {{"QueryDisks"}, kBasicView},
      {{"Next"}, kBasicView},
      {{"Disk.GetProperties"}, kBasicView},
      {{"QueryVolumes"}, kVolumeAsGap},
      {{"Volume.GetProperties"}, kVolumeAsGap},
      {{"Plex.QueryExtents"}, kVolumeAsGap},
      {{"QueryPlexes", "Disk.QueryExtents"}, L"10:0+1 10:1+64 20:65+1"},
      {{"Pack.GetProperties", "GetFileSystemProperties", "QueryAccessPaths"},
       L"10:0+1 2:1+8 1:9+56 20:65+1"},
  };
  for (const auto& [calls, regions] : cases) {
    INFO(calls.front());
    m.com.ClearFailures();
    m.Refresh();
    for (const std::string& call : calls) m.com.Fail(call);
    m.Refresh();
    CHECK(m.Regions(m.a) == regions);
  }
}

TEST_CASE("service: without it the basic view remains, and nobody waits") {
  int loads = 0;
  std::function<void(VdsMachine&)> start;
  SUBCASE("no loader") {
    start = [](VdsMachine& m) {
      m.Start();
      m.com.Serve(machine::Guid(L"{9c38ed61-d565-4728-aeee-c80952f0ecde}"), nullptr);
    };
  }
  SUBCASE("the loader fails, and is not asked again") {
    loads = 1;
    start = [](VdsMachine& m) {
      m.Start();
      m.com.Fail("LoadService", E_ACCESSDENIED, 1);
    };
  }
  ThreeDisks m{Windows::kServer2003, start};

  REQUIRE(m.Refresh().size() == 3);
  CHECK(m.Regions(m.a) == kBasicView);
  CHECK(m.lib.GetVolumes(true, {}).size() == 3);
  CHECK(m.handler.ConvertToBasic(m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  CHECK(LastErrorIs(ErrorCode::kNotAvailable, STATUS_UNSUCCESSFUL));
  CHECK(m.handler.Reactivate(m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  CHECK(m.pc.Equipment<machine::Pauses>().skipped.load() == loads * 1000u);
  CHECK(std::ssize(m.com.TakeCalls()) == loads);
}

TEST_CASE("service: it is started by the next operation when it has come late or has stopped") {
  ThreeDisks m{Windows::kVista, [](VdsMachine&) {}};
  m.Refresh();
  m.Start();
  CHECK(m.Do(&CStorage::CreateSimpleVolume, m.Drive(m.a), kM, 0, nullptr) != L"");

  m.service.Crash();
  m.Refresh();
  CHECK(m.Regions(m.a) == kBasicView);
  CHECK(m.com.references() == 0);
  CHECK(m.Do(&CStorage::CreateSimpleVolume, m.Drive(m.a), kM, 0, nullptr) != L"");
  CHECK(m.Regions(m.a) == L"10:0+1 2:1+2 2:3+2 1:5+60 20:65+1");
}

}  // namespace
