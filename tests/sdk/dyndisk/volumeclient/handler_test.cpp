// The operations of the handler.
#include <algorithm>

#include "sdk/dyndisk/call_deadline.h"
#include "sdk/storage/library/storage.h"
#include "tests/machine/system/pauses.h"
#include "tests/sdk/dyndisk/progress.h"
#include "tests/sdk/dyndisk/volumeclient/storage_fixture.h"
#include "tests/sdk/storage/native/listener.h"

namespace {

using namespace test;
using namespace storage;
using machine::Layout;

// The handler's waits for a task run out at once.
machine::Hook SkipTaskWaits(std::function<void()> on_wait = [] {}) {
  return machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject",
      [on_wait, thread = GetCurrentThreadId()](auto wait, HANDLE object, DWORD timeout) {
        const bool for_task = GetCurrentThreadId() == thread && timeout != 0 && timeout <= 5000;
        if (for_task) on_wait();
        return wait(object, for_task ? 0 : timeout);
      });
}

TEST_CASE("handler: sizes are rounded to whole MiB and to what the disks can give") {
  ThreeDisks m{Offer::kAllVersions};
  m.AddVolume(Layout::kSimple, {&m.b}, 50 * kM);
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const b = m.Drive(m.b), *const c = m.Drive(m.c);
  const auto made = [&](NTSTATUS status) {
    REQUIRE(status == STATUS_SUCCESS);
    const std::wstring shape = m.Shape();
    m.service.Drain();
    m.disks.DeleteVolume(m.Newest());
    return shape;
  };

  CHECK(made(m.handler.CreateSimpleVolume(a, 8 * kM + 1)) == L"simple a9");
  CHECK(made(m.handler.CreateSimpleVolume(b, UINT64_MAX)) == L"simple b14");
  CHECK(made(m.handler.CreateMirroredVolume(a, b, 20 * kM)) == L"mirrored a14 b14");
  CHECK(made(m.handler.CreateStripedVolume({a, c}, 16 * kM + 1)) == L"striped a8.5 c8.5");
  CHECK(made(m.handler.CreateSpannedVolume({{a, 4 * kM}, {b, 6 * kM}}, 40 * kM)) ==
        L"spanned a4 b6");
  CHECK(made(m.handler.CreateRaid5Volume({a, b, c}, 5 * kM, 10 * kM - 1)) == L"raid5 a5 b5 c5");
}

TEST_CASE("handler: unsuitable arguments are refused") {
  ThreeDisks m{Offer::kAllVersions};
  auto& basic_disk = m.disks.Of(m.pc.AddDisk({}));
  auto& striped = m.AddVolume(Layout::kStriped, {&m.a, &m.b});
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const basic = m.Drive(basic_disk);
  CVolume* const volume = m.Volume(striped);
  CDrive cd_rom;
  cd_rom.kind = DriveKind::kCdDvd;
  CVolume unknown;
  CDynamicDiskHandler& handler = m.handler;

  const NTSTATUS results[] = {
      handler.ConvertToDynamic(nullptr),
      handler.ConvertToDynamic(&cd_rom),
      handler.ConvertToBasic(&cd_rom),
      handler.GetDiskStatus(nullptr),
      handler.ImportForeignDisks({}),
      handler.ImportForeignDisks({a}),
      handler.ImportForeignDisks({nullptr}),
      handler.CreateSimpleVolume(a, 1),
      handler.CreateSimpleVolume(basic, 8 * kM),
      handler.CreateStripedVolume({a, nullptr}, 16 * kM),
      handler.CreateMirroredVolume(a, basic, 8 * kM),
      handler.CreateSpannedVolume({{a, kM}}, kM),
      handler.AddMirror(volume, nullptr),
      handler.RemoveMirror(&unknown, a),
      handler.DeleteVolume(&unknown),
      handler.ResizeVolume(volume, kM, nullptr),
      handler.AssignDriveLetter(volume, L'1'),
      handler.RemoveMissingDisk(nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    CAPTURE(i);
    CHECK(results[i] == STATUS_INVALID_PARAMETER);
  }
  CHECK(handler.CreateStripedVolume({}, 16 * kM) == STATUS_UNSUCCESSFUL);
  CHECK(handler.ClearReadOnly(a) == STATUS_NOT_IMPLEMENTED);
  CHECK(handler.ConvertToDynamic(a) == STATUS_SUCCESS);
  CHECK(handler.ConvertToBasic(basic) == STATUS_SUCCESS);
  CHECK(m.Requests() == L"");
}

TEST_CASE("handler: a workstation makes no mirror and no RAID-5") {
  ThreeDisks m{Offer::kAllVersions, machine::Windows::kXp};
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const b = m.Drive(m.b), *const c = m.Drive(m.c);
  CHECK(m.handler.CreateMirroredVolume(a, b, 8 * kM) == STATUS_NOT_IMPLEMENTED);
  CHECK(m.handler.CreateRaid5Volume({a, b, c}, 8 * kM, 16 * kM) == STATUS_NOT_IMPLEMENTED);
  CHECK(m.Requests() == L"");
}

TEST_CASE("handler: an operation on a disk fails with its call, and for an unknown disk") {
  ThreeDisks m{EachVersion()};
  auto& basic = m.disks.Of(m.pc.AddDisk({}));
  m.disks.Lose(m.c);
  m.Refresh();
  const struct {
    NTSTATUS (CDynamicDiskHandler::*operation)(CDrive*);
    const machine::ManagedDisk& disk;
    const char* call;
  } cases[] = {{&CDynamicDiskHandler::ConvertToDynamic, basic, "InitializeDisk"},
               {&CDynamicDiskHandler::ConvertToBasic, m.a, "UninitializeDisk"},
               {&CDynamicDiskHandler::Reactivate, m.a, "ReconnectDisk"},
               {&CDynamicDiskHandler::SetOnline, m.a, "ReconnectDisk"},
               {&CDynamicDiskHandler::RemoveMissingDisk, m.c, "UninitializeDisk"}};
  for (const auto& c : cases) {
    INFO(std::string{c.call});
    m.com.Fail(c.call, E_ACCESSDENIED, 1);
    CHECK((m.handler.*c.operation)(m.Drive(c.disk)) == STATUS_UNSUCCESSFUL);
    CHECK(LastError().status == E_ACCESSDENIED);
    CHECK(LastError().file == 20);

    CDrive unknown;
    unknown.kind = m.Drive(c.disk)->kind;
    unknown.disk_number = 50;
    CHECK((m.handler.*c.operation)(&unknown) == STATUS_UNSUCCESSFUL);
    CHECK(LastError().code == basement::ErrorCode::kInvalidParameter);
  }
  CHECK(m.Requests() == L"");
}

TEST_CASE("handler: a CD or floppy drive is not taken for the disk that has its number") {
  ThreeDisks m{Offer::kAllVersions};
  m.Refresh();
  for (const DriveKind kind : {DriveKind::kCdDvd, DriveKind::kFloppy}) {
    CDrive drive;
    drive.kind = kind;
    drive.disk_number = m.a.device->number();
    CHECK(m.handler.SetOnline(&drive) == STATUS_UNSUCCESSFUL);
    CHECK(m.handler.RemoveMissingDisk(&drive) == STATUS_UNSUCCESSFUL);
  }
  CHECK(m.Requests() == L"");
}

TEST_CASE("handler: a disk with volumes is not converted, even when the listings break off") {
  ThreeDisks m{Offer::kAllVersions};
  m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();
  CHECK(m.handler.ConvertToBasic(m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  m.com.Fail("EnumDriveLetters");
  CHECK(m.handler.ConvertToBasic(m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  CHECK(std::ranges::count(m.com.TakeCalls(), "UninitializeDisk") == 0);
}

TEST_CASE("handler: an operation waits for the end of its own task") {
  ThreeDisks m{Offer::kAllVersions};
  m.Refresh();
  m.service.Notify(Change(machine::ldm::kTask, machine::ldm::kModified,
                          machine::ldm::TaskInfo{}.Encode(m.service.version())));
  base::Event returned;
  bool returned_early = true;
  m.service.during_task = [&] { returned_early = returned.Wait(200); };
  CHECK(m.handler.CreateSimpleVolume(m.Drive(m.a), 8 * kM) == STATUS_SUCCESS);
  returned.Set();
  m.service.Drain();
  CHECK_FALSE(returned_early);
}

TEST_CASE("handler: a task whose end is not reported counts by what it has done") {
  ThreeDisks m{Offer::kAllVersions};
  auto& basic = m.disks.Of(m.pc.AddDisk({}));
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  auto& lost = m.disks.AddDynamicDisk();
  auto& volume = m.AddVolume(Layout::kSimple, {&m.a});
  m.c.state = machine::DiskState::kOffline;
  m.disks.Lose(lost);
  m.service.ends_tasks = false;
  bool others_end = false;
  SUBCASE("nothing else happens") {}
  SUBCASE("another task ends meanwhile") { others_end = true; }
  bool signal = false;
  const machine::Hook no_waits = SkipTaskWaits([&] {
    if (!std::exchange(signal, false)) return;
    m.service.Notify(Change(machine::ldm::kTask, machine::ldm::kModified,
                            machine::ldm::TaskInfo{}.Encode(m.service.version())));
  });

  // The service accepts the call twice: first it does nothing, then the work.
  const auto check = [&](const char* call, auto operation) {
    INFO(std::string{call});
    m.Refresh();
    m.com.Fail(call, S_OK, 1);
    signal = others_end;
    CHECK(operation() == STATUS_UNSUCCESSFUL);
    signal = others_end;
    CHECK(operation() == STATUS_SUCCESS);
    m.service.Drain();
  };
  CDynamicDiskHandler& handler = m.handler;
  check("InitializeDisk", [&] { return handler.ConvertToDynamic(m.Drive(basic)); });
  check("UninitializeDisk", [&] { return handler.ConvertToBasic(m.Drive(basic)); });
  check("UninitializeDisk", [&] { return handler.RemoveMissingDisk(m.Drive(lost)); });
  check("ImportDiskGroup", [&] { return handler.ImportForeignDisks({m.Drive(foreign)}); });
  check("ReconnectDisk", [&] { return handler.Reactivate(m.Drive(m.c)); });
  check("CreateVolume", [&] { return handler.CreateSimpleVolume(m.Drive(m.a), 8 * kM); });
  check("AddMirror", [&] { return handler.AddMirror(m.Volume(volume), m.Drive(m.b)); });
  check("RemoveMirror", [&] { return handler.RemoveMirror(m.Volume(volume), m.Drive(m.b)); });
  check("GrowVolume", [&] {
    const SpannedDiskList more{{m.Drive(m.b), kM}};
    return handler.ResizeVolume(m.Volume(volume), kM, &more);
  });
  check("AssignDriveLetter", [&] { return handler.AssignDriveLetter(m.Volume(volume), L'q'); });
  check("DeleteVolume", [&] { return handler.DeleteVolume(m.Volume(volume)); });
}

TEST_CASE("handler: a new mirror is waited for while it exists and nobody cancels") {
  ThreeDisks m{Offer::kAllVersions};
  m.Refresh();
  m.service.ends_tasks = false;
  int waits = 0;
  const machine::Hook no_waits = SkipTaskWaits([&] {
    if (++waits == 4) Channel().Cancel();
  });

  m.com.Fail("CreateVolume", S_OK, 1);
  CHECK(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), 8 * kM) == STATUS_UNSUCCESSFUL);
  CHECK(waits == 1);
  CHECK(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), 8 * kM) == STATUS_SUCCESS);
  CHECK(waits == 4);
  Channel().ResetCancel();
}

TEST_CASE("handler: a new mirror whose task stands still is waited for two minutes at most") {
  // The task's report waits for the first wait, so that it is news to the handler however the
  // threads are scheduled: the handler has taken note of what it had heard before.
  base::Event first_wait{base::Event::kManualReset};
  ThreeDisks m{Offer::kAllVersions};
  m.Refresh();
  m.service.ends_tasks = false;
  m.service.during_task = [&] { first_wait.Wait(); };
  // The task either goes silent, or tells the same progress again and again.
  bool repeats = false;
  SUBCASE("silent") {}
  SUBCASE("the same progress") { repeats = true; }
  // What the service says arrives before each wait. Far more waits than two minutes hold end the
  // wait as a cancellation would.
  int waits = 0;
  const machine::Hook no_waits = SkipTaskWaits([&] {
    first_wait.Set();
    m.service.Drain();
    if (repeats) {
      const machine::ldm::TaskInfo running{.percent = 50,
                                           .state = machine::ldm::TaskInfo::kRunning};
      m.service.Notify(machine::ldm::Change(machine::ldm::kTask, machine::ldm::kModified,
                                            running.Encode(m.service.version())));
    }
    if (++waits == 1000) Channel().Cancel();
  });
  CHECK(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), 8 * kM) == STATUS_SUCCESS);
  Channel().ResetCancel();
  CHECK(waits == 120'000 / 3750 + 1);
}

// Each wait for the task takes its time by the machine's clock, and the task's progress moves
// meanwhile. A call long after two minutes from the start takes a while to answer.
TEST_CASE("handler: a new mirror is waited for past a call's time while the service answers") {
  constexpr DWORD kTaskWait = 3750;
  constexpr uint32_t kWaits = 40;
  ThreeDisks m{Offer::kAllVersions};
  auto& pauses = m.pc.Equipment<machine::Pauses>();
  m.Refresh();
  m.service.ends_tasks = false;
  uint32_t waits = 0;
  const machine::Hook waiting = machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject",
      [&, thread = GetCurrentThreadId()](auto wait, HANDLE object, DWORD timeout) {
        if (GetCurrentThreadId() != thread || timeout != kTaskWait) return wait(object, timeout);
        pauses.skipped += kTaskWait;
        const machine::ldm::TaskInfo running{.percent = ++waits,
                                             .state = machine::ldm::TaskInfo::kRunning};
        m.service.Notify(machine::ldm::Change(machine::ldm::kTask, machine::ldm::kModified,
                                              running.Encode(m.service.version())));
        if (waits == kWaits) Channel().Cancel();
        return wait(object, 0);
      });
  int slow = 50;
  m.com.Delay("EnumDisks", [&] { return waits >= kWaits - 4 && --slow > 0; });
  CHECK(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), 8 * kM) == STATUS_SUCCESS);
  Channel().ResetCancel();
  CHECK(waits == kWaits);
  CHECK(slow <= 0);
  CHECK(m.com.cancelled_calls() == 0);
}

TEST_CASE("handler: a failed operation on a volume is traced with the service's result") {
  ThreeDisks m{Offer::kAllVersions};
  auto& volume = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();
  const Listener listener;
  m.com.Fail("DeleteVolume", E_ACCESSDENIED);
  CHECK(m.handler.DeleteVolume(m.Volume(volume)) == STATUS_UNSUCCESSFUL);
  CHECK(m.handler.RemoveMirror(m.Volume(volume), m.Drive(m.a)) == STATUS_UNSUCCESSFUL);
  const Texts lines = listener.Traced(basement::MessageCode::kTextLine);
  REQUIRE(lines.size() == 2);
  CHECK(lines[0].starts_with(L"* 80070005."));
  CHECK(lines[1].starts_with(L"* 00000057."));
}

TEST_CASE("handler: a disk's status comes from the last report, without a call") {
  ThreeDisks m{Offer::kAllVersions};
  m.b.state = machine::DiskState::kOffline;
  m.b.foreign = true;
  m.Refresh();
  m.com.TakeCalls();
  CDrive drive;
  drive.disk_number = m.b.device->number();
  drive.flags = DriveFlag::kOnline | DriveFlag::kUsb;
  CHECK(m.handler.GetDiskStatus(&drive) == STATUS_SUCCESS);
  CHECK(drive.flags == (DriveFlag::kOffline | DriveFlag::kForeign | DriveFlag::kUsb));
  CHECK(m.com.TakeCalls().empty());
}

TEST_CASE("handler: without the memory for a bound of its calls, an operation fails cleanly") {
  ThreeDisks m{Offer::kAllVersions};
  m.Refresh();
  bool refuse = true;
  const machine::Hook no_event = machine::Intercept<decltype(CreateEventW)>(
      L"kernel32.dll", "CreateEventW",
      [&, thread = GetCurrentThreadId()](auto original, SECURITY_ATTRIBUTES* security, BOOL manual,
                                         BOOL initial, const wchar_t* name) -> HANDLE {
        if (GetCurrentThreadId() == thread && std::exchange(refuse, false)) {
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return nullptr;
        }
        return original(security, manual, initial, name);
      });
  CHECK(m.handler.CreateSimpleVolume(m.Drive(m.a), 8 * kM) == STATUS_INSUFFICIENT_RESOURCES);
  CHECK_FALSE(refuse);
  CHECK(CallDeadline::OfThisThread() == nullptr);
  CHECK(m.disks.volumes().empty());
  CHECK(m.handler.CreateSimpleVolume(m.Drive(m.a), 8 * kM) == STATUS_SUCCESS);
}

// A call of the service that never returns, made on a thread of its own. The time passes fast only
// once this thread has read the model, which must not wait for the service; then the handler's
// patience is to end the call. The test's own is far shorter than two minutes of the machine.
TEST_CASE("handler: a call that never returns is cancelled in time, and the model can be read") {
  constexpr DWORD kPatience = 30'000;
  constexpr wchar_t kBasicView[] = L"10:0+1 4:1+64 20:65+1";
  ThreeDisks m{Offer::kAllVersions};
  m.pc.Equipment<machine::Pauses>();
  m.Refresh();
  const std::wstring served = m.Regions(m.a);
  REQUIRE(served != kBasicView);
  CDrive* const a = m.Drive(m.a);
  const auto create = [&] { return m.handler.CreateSimpleVolume(a, 8 * kM); };
  const struct {
    std::string work;
    std::function<void()> hang;
    std::function<NTSTATUS()> entry;
    NTSTATUS status;
    size_t volumes;
  } cases[] = {
      {"a listing of a refresh", [&] { m.service.Hang("EnumDisks"); },
       [&] { return m.lib.Refresh(); }, STATUS_SUCCESS, 0},
      {"the start of an operation", [&] { m.service.Hang("CreateVolume"); }, create,
       STATUS_UNSUCCESSFUL, 0},
      {"the look at what a task has done",
       [&] { m.service.during_task = [&] { m.service.Hang("EnumDisks"); }; }, create,
       STATUS_UNSUCCESSFUL, 1},
      // A volume whose name cannot be had is listed without; one whose call was cancelled is not.
      {"the name of the volume made before", [&] { m.service.Hang("GetVolumeName"); },
       [&] { return m.lib.Refresh(); }, STATUS_SUCCESS, 1},
  };
  for (const auto& [work, hang, entry, status, volumes] : cases) {
    INFO(work);
    for (base::Event* const event : {&m.service.hanging, &m.service.time_runs, &m.service.let_go}) {
      event->Reset();
    }
    const int cancelled = m.com.cancelled_calls();
    hang();
    NTSTATUS result = STATUS_PENDING;
    base::Thread worker{[&] { result = entry(); }};
    REQUIRE(m.service.hanging.Wait(kPatience));
    size_t drives = 0;
    {
      const ModelLock locked{m.lib};
      drives = GetStorageMember().drives.size();
    }
    m.service.time_runs.Set();
    const bool ended = worker.Join(kPatience);
    m.service.let_go.Set();
    worker.Join();
    m.com.ClearFailures();
    m.service.during_task = [] {};

    CHECK(drives == 3);
    REQUIRE(ended);
    CHECK(result == status);
    CHECK(m.com.cancelled_calls() == cancelled + 1);
    if (status == STATUS_SUCCESS) CHECK(m.Regions(m.a) == kBasicView);
    CHECK(m.disks.volumes().size() == volumes);
    INFO("the service is asked again by the next call");
    m.Refresh();
    CHECK(m.Regions(m.a) == (volumes == 0 ? served : m.Regions(m.a)));
    CHECK(m.Regions(m.a) != kBasicView);
  }
}

}  // namespace
