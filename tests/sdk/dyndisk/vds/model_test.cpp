// Dynamic disks in the storage object's model, and the life of the service.
#include <algorithm>
#include <atomic>
#include <functional>

#include "base/event.h"
#include "base/thread.h"
#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/library/storage_member.h"
#include "tests/machine/system/pauses.h"
#include "tests/sdk/dyndisk/model_checks.h"
#include "tests/sdk/dyndisk/vds/fixture.h"

namespace {

using namespace test;
using namespace storage;
using basement::ErrorCode;
using machine::Layout;
using machine::Windows;

constexpr wchar_t kBasicView[] = L"10:0+1 4:1+64 20:65+1";

TEST_CASE("model: volumes of every layout take the place of the partitions") {
  ThreeDisks m;
  SUBCASE("whole properties") {}
  SUBCASE("incomplete properties") { m.service.properties_result = 0x42715; }
  CheckEveryLayout(m, VolumeFlag::kRaid5);

  INFO("of a volume's access paths, only the folders are among its names");
  const machine::DynamicVolume& lettered = *m.disks.volumes().front();
  m.service.mount_points = {{&lettered, L"E:\\mount\\"}};
  m.Refresh();
  REQUIRE(m.Volume(lettered)->names.size() == m.Volume(m.Newest())->names.size() + 1);
  CHECK(m.Volume(lettered)->names.back().second_name.str() == L"E:\\mount\\");
}

TEST_CASE("model: an enumeration refreshes the service once, and opens each disk once") {
  ThreeDisks m;
  m.Refresh();
  int opens = 0;
  const machine::Hook counting = machine::Intercept<decltype(NtOpenFile)>(
      L"ntdll.dll", "NtOpenFile",
      [&](auto original, HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
          IO_STATUS_BLOCK* io, ULONG sharing, ULONG options) {
        const std::wstring_view name{attributes->ObjectName->Buffer,
                                     attributes->ObjectName->Length / sizeof(wchar_t)};
        // The path as the service gives it, which is tried first.
        if (name.starts_with(L"\\\\?\\PhysicalDrive")) ++opens;
        return original(handle, access, attributes, io, sharing, options);
      });
  m.com.TakeCalls();
  m.Refresh();
  const std::vector<std::string> calls = m.com.TakeCalls();
  CHECK(std::ranges::count(calls, "Refresh") == 1);
  CHECK(std::ranges::count(calls, "Reenumerate") == 1);
  CHECK(opens == 3);
}

TEST_CASE("model: missing, failed and foreign disks") {
  ThreeDisks m;
  CheckLostAndForeignDisks(m);

  INFO("a disk that arrives with the number made up for a missing one is not taken for it");
  CDrive* const stale = m.Drive(m.a);
  while (m.pc.disks().size() <= stale->disk_number) m.pc.AddDisk({});
  CHECK(m.handler.GetDiskStatus(stale) == STATUS_SUCCESS);
  CHECK_FALSE(stale->flags.Has(DriveFlag::kOnline));
}

TEST_CASE("model: whichever call fails, no volume's space is called unallocated") {
  ThreeDisks m;
  m.AddVolume(Layout::kSimple, {&m.a});
  const wchar_t* const kVolumeAsGap = L"10:0+1 10:1+8 1:9+56 20:65+1";
  const wchar_t* const kAllAsGap = L"10:0+1 10:1+64 20:65+1";
  const struct {
    std::vector<std::string> calls;
    std::wstring regions;
    HRESULT answer = E_FAIL;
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
      {{"QueryPlexes", "Disk.QueryExtents"}, kAllAsGap},
      {{"QueryPlexes", "Disk.QueryExtents"}, kAllAsGap, S_OK},  // and nothing is listed
      {{"Pack.GetProperties", "GetFileSystemProperties", "QueryAccessPaths"},
       L"10:0+1 2:1+8 1:9+56 20:65+1"},
  };
  for (const auto& [calls, regions, answer] : cases) {
    INFO(calls.front());
    m.com.ClearFailures();
    m.Refresh();
    for (const std::string& call : calls) m.com.Fail(call, answer);
    m.Refresh();
    CHECK(m.Regions(m.a) == regions);
  }
}

// Every call of the service waits until another thread has read the model, or else until its
// time has run out and it has been cancelled; the time passes fast only once the reader has begun.
// The reader must not wait for the service.
TEST_CASE("model: it can be read while the service is slow to answer another thread") {
  ThreeDisks m;
  m.Refresh();
  const CDrive& dynamic = *m.Drive(m.a);
  const auto free = std::ranges::find_if(dynamic.regions, [](const auto& region) {
    return region->flags.Has(RegionFlag::kUnallocated);
  });
  REQUIRE(free != dynamic.regions.end());
  const ByteRange free_range = (*free)->range();
  const std::wstring before = m.Regions(m.a);
  const struct {
    const char* work;
    std::function<NTSTATUS()> slow;
  } cases[] = {
      {"a refresh", [&] { return m.lib.Refresh(); }},
      {"the look at free space before it is written",
       [&] { return CheckRangeIsFree(dynamic, free_range); }},
  };
  for (const auto& [work, slow] : cases) {
    INFO(work);
    SlowCall service{m.pc};
    const int cancelled = m.com.cancelled_calls();
    NTSTATUS status = STATUS_PENDING;
    base::Thread worker{[&] { status = slow(); }};
    service.BeginReading();
    size_t drives = 0;
    {
      const ModelLock locked{m.lib};
      drives = GetStorageMember().drives.size();
    }
    service.EndReading();
    worker.Join();
    m.com.ClearFailures();
    CHECK(drives == 3);
    CHECK(m.com.cancelled_calls() == cancelled);
    CHECK(status == STATUS_SUCCESS);
    CHECK(m.Regions(m.a) == before);
  }
}

// An operation's call of the service waits until another thread has counted the drives, looked
// one up and refreshed the model, or else until its time has run out and it has been cancelled;
// the time passes fast only once the reader has begun. The reader must not wait for the operation,
// and its refresh leaves the model as it was: the operation lists the disks when it ends.
TEST_CASE("model: it is read and refreshed while an operation waits for the service") {
  ThreeDisks m;
  auto& grown = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();
  CDrive* const a = m.Drive(m.a);
  CDrive* const b = m.Drive(m.b);
  CVolume* const volume = m.Volume(grown);
  const SpannedDiskList more{{b, 4 * kM}};
  const struct {
    const char* work;
    const char* call;
    std::function<NTSTATUS()> operation;
  } cases[] = {
      {"a new volume", "CreateVolume",
       [&] { return m.lib.CreateSimpleVolume(b, 8 * kM, 0, nullptr); }},
      {"a volume that grows", "Extend", [&] { return m.lib.GrowVolume(volume, 4 * kM, &more); }},
  };
  for (const auto& [work, call, operation] : cases) {
    INFO(work);
    const std::wstring before = m.Regions(m.b);
    SlowCall service{m.pc, call};
    const int cancelled = m.com.cancelled_calls();
    NTSTATUS status = STATUS_PENDING;
    base::Thread worker{[&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      status = operation();
      CoUninitialize();
    }};
    service.BeginReading();
    size_t drives = 0;
    {
      const ModelLock locked{m.lib};
      drives = GetStorageMember().drives.size();
    }
    const CDrive* const looked_up = m.lib.FindDriveByNumber(a->disk_number);
    const NTSTATUS refreshed = m.lib.Refresh();
    const std::wstring meanwhile = m.Regions(m.b);
    service.EndReading();
    worker.Join();
    m.com.ClearFailures();
    CHECK(drives == 3);
    CHECK(looked_up == a);
    CHECK(refreshed == STATUS_SUCCESS);
    CHECK(meanwhile == before);
    CHECK(m.com.cancelled_calls() == cancelled);
    CHECK(status == STATUS_SUCCESS);
    CHECK(m.Regions(m.b) != before);
  }
}

// A volume appears while the service is slow to tell one thread of the disks. Another thread's
// refresh meanwhile neither waits nor lists: it says that it could not, and the first one's
// listing shows the volume.
TEST_CASE("model: a refresh while another lists leaves the model as it was, and says so") {
  ThreeDisks m;
  m.Refresh();
  const std::wstring before = m.Regions(m.b);
  m.AddVolume(Layout::kSimple, {&m.b});
  SlowCall service{m.pc};
  NTSTATUS first = STATUS_PENDING;
  base::Thread lister{[&] { first = UpdateStorageModel(m.lib, true, DeviceClass::kDisks); }};
  service.BeginReading();
  const NTSTATUS second = UpdateStorageModel(m.lib, true, DeviceClass::kDisks);
  const std::wstring meanwhile = m.Regions(m.b);
  service.EndReading();
  lister.Join();
  m.com.ClearFailures();
  CHECK(second == STATUS_DEVICE_BUSY);
  CHECK(meanwhile == before);
  CHECK(m.com.cancelled_calls() == 0);
  CHECK(first == STATUS_SUCCESS);
  CHECK(m.Regions(m.b) != before);
}

// A host holds the model lock and runs an operation on a volume while another thread's refresh
// waits for the service; the volume has gone meanwhile. The operation waits for its turn with the
// model lock let go, and the refresh cuts the volume off and collects the garbage, but what the
// host has read under the lock is not freed before the operation ends: the operation finds the
// volume gone, and the next collection frees it. Nothing that the operation opens is opened before
// the refresh has ended, so that one which went on alongside it would meet the volume freed.
TEST_CASE("model: what a host has read outlives another's refresh while its operation waits") {
  ThreeDisks m;
  const struct {
    const char* work;
    std::function<NTSTATUS(CVolume*)> operation;
  } cases[] = {
      {"a deletion", [&](CVolume* volume) { return m.lib.DeleteVolume(volume); }},
      {"a drive letter", [&](CVolume* volume) { return m.lib.AssignDriveLetter(volume, L'Q'); }},
  };
  for (const auto& [work, operation] : cases) {
    INFO(std::string{work});
    machine::DynamicVolume& gone = m.AddVolume(Layout::kSimple, {&m.a});
    m.Refresh();
    CVolume* const volume = m.Volume(gone);
    const std::weak_ptr<const CVolume> watched = volume->weak_from_this();
    m.disks.DeleteVolume(gone);
    base::Event asked{base::Event::kManualReset};
    std::atomic<bool> read = false;
    m.com.Delay("Reenumerate", [&] {
      asked.Set();
      return !read;
    });
    base::Event refreshed;
    base::Thread refresher{[&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      m.lib.Refresh();
      refreshed.Set();
      CoUninitialize();
    }};
    asked.Wait();
    std::atomic<DWORD> host_thread = 0;
    const machine::Hook late = machine::Intercept<decltype(NtOpenFile)>(
        L"ntdll.dll", "NtOpenFile", [&](auto original, auto... arguments) {
          if (GetCurrentThreadId() == host_thread) refreshed.Wait();
          return original(arguments...);
        });
    base::Event holding;
    NTSTATUS status = STATUS_PENDING;
    bool outlived = false;
    base::Thread host{[&] {
      host_thread = GetCurrentThreadId();
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        const ModelLock locked{m.lib};
        holding.Set();
        status = operation(volume);
        outlived = !watched.expired();
      }
      CoUninitialize();
    }};
    holding.Wait();
    // The host lets go of the lock to wait for its turn, and only then may the refresh go on.
    { const ModelLock locked{m.lib}; }
    read = true;
    refresher.Join();
    host.Join();
    m.com.ClearFailures();
    CHECK(outlived);
    CHECK(status != STATUS_SUCCESS);
    m.Refresh();
    CHECK(watched.expired());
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
  CHECK(m.pc.Equipment<machine::Pauses>().skipped.load() == 0);
  CHECK(std::ssize(m.com.TakeCalls()) == loads);
}

TEST_CASE("service: one that does not become ready is given up, and the basic view remains") {
  ThreeDisks m{Windows::kVista, [](VdsMachine& m) {
                 m.service.startup_time = INFINITE;
                 m.Start();
               }};
  REQUIRE(m.Refresh().size() == 3);
  CHECK(m.Regions(m.a) == kBasicView);
  CHECK(m.handler.ConvertToBasic(m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  CHECK(LastErrorIs(ErrorCode::kNotAvailable, STATUS_UNSUCCESSFUL));
}

TEST_CASE("service: a call that never returns is cancelled in time, and the basic view remains") {
  // From the handler's construction on, at the first enumeration, and in the midst of one. A
  // loader that has not answered is not asked again, as one that has failed; a service is
  // started anew by the next operation.
  std::string method = "LoadService";
  bool started_anew = true;
  SUBCASE("start") { started_anew = false; }
  SUBCASE("readiness") { method = "IsServiceReady"; }
  SUBCASE("enumeration") { method = "QueryProviders"; }
  ThreeDisks m{Windows::kVista, [&](VdsMachine& m) {
                 m.Start();
                 m.service.Hang(method);
               }};
  REQUIRE(m.Refresh().size() == 3);
  CHECK(m.Regions(m.a) == kBasicView);
  CHECK(m.com.cancelled_calls() >= 1);

  m.com.ClearFailures();
  m.com.TakeCalls();
  m.Refresh();
  CHECK((m.Regions(m.a) != kBasicView) == started_anew);
  CHECK(std::ranges::count(m.com.TakeCalls(), "LoadService") == (started_anew ? 1 : 0));
}

TEST_CASE("service: an operation that never ends is cancelled in time, and has failed") {
  ThreeDisks m;
  m.Refresh();
  m.service.Hang("Wait");
  CHECK(m.handler.CreateSimpleVolume(m.Drive(m.a), kM) == STATUS_UNSUCCESSFUL);
  CHECK(m.com.cancelled_calls() == 1);
  const std::vector<std::string> calls = m.com.TakeCalls();
  CHECK(std::ranges::count(calls, "Cancel") == 1);
}

TEST_CASE("service: an operation that takes long is waited for as long as its progress moves") {
  // Longer than a call's time, by the machine's clock. The progress is told only on request.
  constexpr DWORD kLong = 400'000;
  using Pace = machine::VirtualDiskService::Pace;
  Pace pace = Pace::kEven;
  bool rebuilds = false;
  std::string hangs;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  SUBCASE("moving") { status = STATUS_SUCCESS; }
  SUBCASE("standing still") { pace = Pace::kStill; }
  // A step back and forth again is no move.
  SUBCASE("going back and forth") { pace = Pace::kWavering; }
  SUBCASE("its progress cannot be told") { hangs = "QueryStatus"; }
  SUBCASE("standing still, but its rebuild is told to move") {
    pace = Pace::kStill;
    rebuilds = true;
    status = STATUS_SUCCESS;
  }
  ThreeDisks m;
  m.Refresh();
  m.com.TakeCalls();
  uint32_t percent = 0;
  m.service.TakeLong(kLong, pace, [&] {
    if (rebuilds) m.service.Notify({{machine::VirtualDiskService::kRebuilding, ++percent / 5}});
  });
  if (!hangs.empty()) m.service.Hang(hangs);
  const DWORD began = GetTickCount();
  CHECK((rebuilds ? m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), kM)
                  : m.handler.CreateSimpleVolume(m.Drive(m.a), kM)) == status);
  // One that stands still is cancelled long before its end; a look that hangs takes time too.
  if (hangs.empty()) CHECK((GetTickCount() - began >= kLong) == (status == STATUS_SUCCESS));
  const std::vector<std::string> calls = m.com.TakeCalls();
  CHECK(std::ranges::count(calls, "Cancel") == (status == STATUS_SUCCESS ? 0 : 1));
  CHECK(std::ranges::count(calls, "QueryStatus") >= 1);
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
