// The notification sink, and the wait for a rebuild.
#include <algorithm>
#include <random>

#include "sdk/dyndisk/vds/advise_sink.h"
#include "tests/sdk/dyndisk/progress.h"
#include "tests/sdk/dyndisk/vds/fixture.h"

namespace {

using namespace test;
using namespace storage;
using Service = machine::VirtualDiskService;
using Notifications = std::vector<Service::Notification>;

constexpr uint32_t kArrived = 4;
constexpr uint32_t kModified = Service::kModified;
constexpr uint32_t kRebuilding = Service::kRebuilding;
constexpr uint32_t kDiskTarget = 13;

// Slot 3 is the first method of the sink after the three of IUnknown. The count is passed
// separately from the records, so a test can give one that does not match them.
HRESULT Deliver(CVdsAdviseSink& sink, int32_t count, base::Bytes records) {
  return machine::CallSlot(&sink, 3, count, records.data());
}

// The waits for the service's notifications. Each has what is on its way delivered first, and then
// ends at once: with its event when that is signalled, else as if its time had run out.
class Waits {
 public:
  // The timeout is the one that the caller asked for, although the wait itself is then made with
  // 0.
  struct Wait {
    DWORD timeout;
    HRESULT result;
  };

  explicit Waits(machine::VirtualDiskService& service) : service_(service) {}

  std::vector<Wait> Take() {
    const base::ScopedLock locked{lock_};
    return std::exchange(waits_, {});
  }

  // Whether every wait that there was ended by its time.
  bool AllTimedOut() {
    const std::vector<Wait> waits = Take();
    // all_of is true for an empty range, so without the test for emptiness a run with no wait at
    // all would count as timed out.
    return !waits.empty() && std::ranges::all_of(waits, [](const Wait& wait) {
      return wait.result == RPC_S_CALLPENDING;
    });
  }

 private:
  machine::VirtualDiskService& service_;
  base::CriticalSection lock_;
  std::vector<Wait> waits_;
  // The hook is declared last, so it is set up after the lock and the list that its lambda uses,
  // and is removed before they are destroyed.
  const machine::Hook hook_ = machine::Intercept<decltype(CoWaitForMultipleHandles)>(
      L"ole32.dll", "CoWaitForMultipleHandles",
      [this](auto original, DWORD flags, DWORD timeout, ULONG count, HANDLE* handles,
             DWORD* index) {
        service_.Drain();
        const HRESULT result = original(flags, 0, count, handles, index);
        const base::ScopedLock locked{lock_};
        waits_.push_back({timeout, result});
        return result;
      });
};

TEST_CASE("sink: it signals the end of what is awaited for its volume, and passes progress on") {
  constexpr uint32_t kVolume = Service::kVolumeObject;
  const GUID other = machine::Guid(L"{0000000b-0000-0000-0000-000000000002}");
  // A progress of -1 means that none was passed on. A modification ends the rebuild only after
  // more than 90 percent was heard for the same volume: 91 and then kModified ends it, 90 does
  // not, nor does 95 of another volume. Progress is also passed on while kArrived is awaited, but
  // not when nothing is.
  const struct {
    uint32_t awaited;
    Notifications notifications;  // of the awaited volume unless another is named
    bool ended;
    int32_t progress;
  } cases[] = {
      {kRebuilding, {{kRebuilding, 99}}, false, 99},
      {kRebuilding, {{kModified, 100}}, false, -1},
      {kRebuilding, {{kRebuilding, 100, kDiskTarget}, {kRebuilding, 100}}, true, 100},
      {kRebuilding, {{kRebuilding, 91}, {kModified, 100}}, true, 91},
      {kRebuilding, {{kRebuilding, 91}, {kModified, 0}}, true, 91},
      {kRebuilding, {{kRebuilding, 91}, {kArrived, 100}}, false, 91},
      {kRebuilding, {{kRebuilding, 90}, {kModified, 100}}, false, 90},
      {kRebuilding, {{kRebuilding, 100, kDiskTarget}}, false, -1},
      {kRebuilding, {{kRebuilding, 100, kVolume, other}}, false, -1},
      {kRebuilding, {{kRebuilding, 95, kVolume, other}, {kModified, 0}}, false, -1},
      {kArrived, {{kRebuilding, 95}, {kModified, 100}, {kRebuilding, 100}}, false, 100},
      {kArrived, {{kArrived, 100}}, true, -1},
      {0, {{kRebuilding, 100}, {0, 100}}, false, -1},
  };
  const GUID own = machine::Guid(L"{0000000b-0000-0000-0000-000000000001}");
  basement::BeginOperation();
  Progress progress;
  // A successful wait resets this event, so one case cannot leave it signalled for the next.
  const base::Event event{base::Event::kAutoReset};
  const auto sink = CVdsAdviseSink::Create();
  for (const auto& c : cases) {
    INFO((&c - cases));
    // Setting the event has to forget the progress heard before. Otherwise the 91 percent of the
    // sixth case would let the modification in the seventh, which hears only 90, end the wait.
    sink->SetAwaitedEvent(event.get(), c.awaited);
    sink->SetAwaitedVolume(own);
    Notifications notifications = c.notifications;
    for (auto& notification : notifications) {
      if (notification.volume == GUID{}) notification.volume = own;
    }
    CHECK(Deliver(*sink, notifications.size(), Service::Encode(notifications)) == S_OK);
    CHECK(event.Wait(0) == c.ended);
    CHECK(progress.Take() == c.progress);
  }

  INFO("what is heard before the volume is named counts once it is, for that volume only");
  for (const GUID& ended : {own, other}) {
    // The end is reported while no volume is named, so the sink has to remember it.
    // SetAwaitedVolume itself then signals the event if the end was that of own, and leaves it
    // alone if it was that of other.
    sink->SetAwaitedEvent(event.get(), kRebuilding);
    const Notifications notifications{{kRebuilding, 100, kVolume, ended}};
    Deliver(*sink, 1, Service::Encode(notifications));
    CHECK_FALSE(event.Wait(0));
    sink->SetAwaitedVolume(own);
    CHECK(event.Wait(0) == (ended == own));
  }

  // The pointer is not null beforehand, so the check below shows that the refused query clears it.
  void* other_interface = &progress;
  CHECK(sink->QueryInterface(IID_IStream, &other_interface) == E_NOINTERFACE);
  CHECK(other_interface == nullptr);
}

TEST_CASE("sink: damaged notifications do no harm") {
  const base::Event event;
  const auto sink = CVdsAdviseSink::Create();
  sink->SetAwaitedEvent(event.get(), kRebuilding);
  CHECK(machine::CallSlot(sink.get(), 3, 5, nullptr) == S_OK);

  std::mt19937 random{11};
  for (int round = 0; round < 2000; ++round) {
    base::Bytes records = Service::Encode(Notifications(3, {kRebuilding, 95}));
    // This overwrites up to 12 bytes, as a position may be hit twice, with values from 128 to 255.
    for (int i = 0; i < 12; ++i) records[random() % records.size()] = random() | 0x80;
    // The count runs from -2 to 3: it may be negative or zero, but does not go beyond the three
    // encoded records.
    REQUIRE(Deliver(*sink, static_cast<int32_t>(random() % 6) - 2, records) == S_OK);
  }
  CHECK_FALSE(event.Wait(0));
}

TEST_CASE("rebuild: an operation waits for the end of its own rebuild, or until it is cancelled") {
  ThreeDisks m;
  m.Refresh();
  const auto create_mirror = [&] {
    return m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), kM);
  };
  m.service.rebuild = {{kRebuilding, 95}, {kRebuilding, 100}, {kModified, 100}};
  REQUIRE(create_mirror() == STATUS_SUCCESS);
  m.service.Drain();

  SUBCASE("the end is not reported") {}
  SUBCASE("the sink cannot be registered") { m.com.Fail("Advise"); }
  base::Event returned;
  // It is true until shown otherwise, so the test also fails if the callback never runs.
  bool returned_early = true;
  m.service.rebuild.clear();
  m.service.during_rebuild = [&] {
    // The event is set only after the operation has returned, so this wait has to run out its 200
    // ms before the cancellation lets the operation go.
    returned_early = returned.Wait(200);
    Channel().Cancel();
  };
  // The cancellation ends only the wait. The mirror has been made by then, so the operation still
  // succeeds.
  CHECK(create_mirror() == STATUS_SUCCESS);
  returned.Set();
  // The callback uses the locals above by reference and cancels the channel, so it has to be over
  // before the cancellation is reset and returned_early is read.
  m.service.Drain();
  Channel().ResetCancel();
  CHECK_FALSE(returned_early);
  CHECK(m.service.sink() == nullptr);
}

TEST_CASE("rebuild: only a new plex is waited for, and never without end") {
  ThreeDisks m;
  auto& mirror = m.AddVolume(machine::Layout::kMirrored, {&m.a, &m.b});
  auto& other = m.AddVolume(machine::Layout::kMirrored, {&m.a, &m.b});
  m.Refresh();
  Waits waits{m.service};

  INFO("the service starts no rebuild when a half goes");
  // The callback fails the test if either operation starts a rebuild. It is replaced below before
  // a plex is added, which does start one.
  m.service.during_rebuild = [] { FAIL("a rebuild"); };
  CHECK(m.Do(&CStorage::RemoveMirror, m.Volume(mirror), m.Drive(m.a)) == L"RemovePlex");
  CHECK(m.Do(&CStorage::SplitMirror, m.Volume(other), m.Drive(m.b), L'\0') == L"BreakPlex");
  m.service.Drain();
  CHECK(waits.Take().empty());

  INFO("a rebuild whose end is never reported");
  m.service.during_rebuild = [] {};
  m.service.rebuild = {{kRebuilding, 40}};
  CHECK(m.Do(&CStorage::AddMirror, m.Volume(mirror), m.Drive(m.c), nullptr) ==
        L"CreateVolume stripe=0; AddPlex");
  m.service.Drain();
  const std::vector<Waits::Wait> ended = waits.Take();
  CHECK_FALSE(ended.empty());
  // The rebuild stays at 40 percent for good, so a wait with INFINITE would not come back by
  // itself.
  CHECK(std::ranges::count(ended, INFINITE, &Waits::Wait::timeout) == 0);
  CHECK(m.service.sink() == nullptr);
}

TEST_CASE("rebuild: only progress that moves keeps the wait alive") {
  ThreeDisks m;
  m.Refresh();
  m.service.rebuild.clear();
  // Each wait hears of the progress, which moves up to a point, or steps back and forth from the
  // first. Far more waits than that end the wait as a cancellation would.
  const struct {
    uint32_t last_percent;
    bool wavers;
    int waits;
  } cases[] = {{40, false, 2}, {50, false, 11}, {41, true, 2}};
  // With 40 as the last percentage the second wait hears 40 again and is the last. With 50, waits
  // 1 to 10 hear 41 to 50, and the eleventh hears 50 again. The wavering one hears 41 and then 40,
  // which is no advance, so it ends after 2.
  for (const auto& c : cases) {
    INFO(c.last_percent, c.wavers);
    int waits = 0;
    const machine::Hook repeating = machine::Intercept<decltype(CoWaitForMultipleHandles)>(
        L"ole32.dll", "CoWaitForMultipleHandles",
        [&](auto original, DWORD flags, DWORD, ULONG count, HANDLE* handles, DWORD* index) {
          m.service.Drain();
          if (++waits == 1000) Channel().Cancel();
          const uint32_t percent =
              c.wavers ? 40 + waits % 2 : std::min<uint32_t>(40 + waits, c.last_percent);
          m.service.Notify(
              {{kRebuilding, percent, Service::kVolumeObject, Service::Id(m.Newest())}});
          // The progress has to arrive before the wait of length 0 below, so that the operation
          // knows the new percentage when that wait runs out.
          m.service.Drain();
          return original(flags, 0, count, handles, index);
        });
    CHECK(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), kM) == STATUS_SUCCESS);
    Channel().ResetCancel();
    CHECK(waits == c.waits);
    m.disks.DeleteVolume(m.Newest());
  }
}

TEST_CASE("rebuild: the wait is for the volume that is rebuilt") {
  constexpr uint32_t kVolume = Service::kVolumeObject;
  ThreeDisks m;
  auto& busy = m.AddVolume(machine::Layout::kMirrored, {&m.a, &m.b}, kM);
  auto& simple = m.AddVolume(machine::Layout::kSimple, {&m.a}, kM);
  m.Refresh();
  // Each subcase gives an operation that starts a rebuild and a step that puts the disks back, so
  // that the cases can run one after another on the same machine.
  std::function<NTSTATUS()> operation;
  std::function<void()> undo;
  SUBCASE("a new mirror") {
    operation = [&] { return m.handler.CreateMirroredVolume(m.Drive(m.b), m.Drive(m.c), kM); };
    undo = [&] { m.disks.DeleteVolume(m.Newest()); };
  }
  SUBCASE("a new plex") {
    operation = [&] { return m.handler.AddMirror(m.Volume(simple), m.Drive(m.c)); };
    undo = [&] { m.disks.RemoveMirror(simple, m.c); };
  }
  const GUID other = Service::Id(busy);
  // An entry that names no volume is about the one the operation rebuilds. In the second case the
  // 95 percent belong to the busy mirror, so the modification that follows does not count as the
  // end.
  const struct {
    Notifications rebuild;
    bool heard_of_end;
  } cases[] = {
      {{{kRebuilding, 100, kVolume, other}}, false},
      {{{kRebuilding, 95, kVolume, other}, {kModified, 0}}, false},
      {{{kRebuilding, 97}, {kModified, 0}}, true},
      {{{kRebuilding, 100, kVolume, other}, {kRebuilding, 100}}, true},
  };
  Waits waits{m.service};
  for (const auto& c : cases) {
    INFO((&c - cases));
    m.service.rebuild = c.rebuild;
    REQUIRE(operation() == STATUS_SUCCESS);
    // Without an end the waits all run out; with one, at least one of them returns by its event.
    CHECK(waits.AllTimedOut() != c.heard_of_end);
    undo();
  }
}

TEST_CASE("rebuild: the model is free while a rebuild is waited for") {
  // Only a failing test waits as long.
  constexpr DWORD kPatience = 60'000;
  ThreeDisks m;
  m.Refresh();
  base::Event queried;
  bool in_time = false;
  m.service.rebuild.clear();
  m.service.during_rebuild = [&] {
    // The query runs on its own thread while the operation waits. If the operation kept the model
    // locked during the wait, GetDrives would block and in_time would stay false.
    base::Thread query{[&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      m.lib.GetDrives(false, DeviceClass::kDisks);
      CoUninitialize();
      queried.Set();
    }};
    in_time = queried.Wait(kPatience);
    Channel().Cancel();
  };
  CHECK(m.Do(&CStorage::CreateMirroredVolume, m.Drive(m.a), m.Drive(m.b), kM, L'\0', nullptr) ==
        L"CreateVolume stripe=0");
  m.service.Drain();
  Channel().ResetCancel();
  CHECK(in_time);
  CHECK(m.service.sink() == nullptr);
}

// The volume that is mirrored goes while its rebuild is waited for. Another thread's refresh and
// collection of the garbage meanwhile leave the operation's volume alone, and the operation sees
// that it has gone when the wait ends.
TEST_CASE("rebuild: what the operation points to outlives a refresh during the wait") {
  // Only a failing test waits as long.
  constexpr DWORD kPatience = 60'000;
  ThreeDisks m;
  auto& simple = m.AddVolume(machine::Layout::kSimple, {&m.a});
  m.Refresh();
  CVolume* const volume = m.Volume(simple);
  const std::weak_ptr<const CVolume> watched = volume->weak_from_this();
  base::Event refreshed;
  bool in_time = false;
  bool outlived = false;
  m.service.rebuild.clear();
  m.service.during_rebuild = [&] {
    // The volume has to go from the service first, so that the refresh on the other thread finds
    // it gone.
    m.disks.DeleteVolume(simple);
    base::Thread reader{[&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      m.lib.Refresh();
      CoUninitialize();
      refreshed.Set();
    }};
    in_time = refreshed.Wait(kPatience);
    // This is read before the cancellation, while the operation is still waiting with its pointer
    // to the volume.
    outlived = !watched.expired();
    Channel().Cancel();
  };
  // It starts as the volume itself, so the null at the end shows that AddMirror cleared it.
  CVolume* mirrored = volume;
  m.Do(&CStorage::AddMirror, volume, m.Drive(m.c), &mirrored);
  m.service.Drain();
  Channel().ResetCancel();
  CHECK(in_time);
  CHECK(outlived);
  CHECK(mirrored == nullptr);
  CHECK(m.service.sink() == nullptr);
}

TEST_CASE("rebuild: a sink that the service keeps outlives the handler, and is silent") {
  ThreeDisks m;
  m.Refresh();
  // The attempt to withdraw the sink fails, so the service keeps its reference to it after the
  // operation.
  m.com.Fail("Unadvise");
  REQUIRE(m.handler.CreateMirroredVolume(m.Drive(m.a), m.Drive(m.b), kM) == STATUS_SUCCESS);
  m.service.Drain();
  CStorageLib::CSMember::Instance().dynamic_disk_handler.reset();

  Progress progress;
  m.service.Notify({{kRebuilding, 100}});
  m.service.Drain();
  CHECK(progress.Take() == basement::kNoValue);
  // AddRef returns the new count. 2 means that there was one reference before, the service's own,
  // so the handler has released its share.
  CHECK(m.service.sink()->AddRef() == 2);
  m.service.sink()->Release();
}

}  // namespace
