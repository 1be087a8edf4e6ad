// Dynamic disks in the host's records, with either of the system's services.
#include <atomic>
#include <string_view>

#include "base/event.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/thread.h"
#include "kvqxurm.h"
#include "tests/machine/services/logical_disk_manager.h"
#include "tests/machine/services/virtual_disk_service.h"
#include "tests/machine/system/pauses.h"
#include "tests/sdk/dyndisk/dynamic_machine.h"

namespace {

using namespace test;
using machine::Layout;
using machine::LogicalDiskManager;
using machine::Windows;

// The id, then the volumes as "<letter><start>+<length>" in MiB.
std::wstring Describe(int position) {
  DriveRecord* drive = nullptr;
  REQUIRE(GetDriveProparty(position, &drive) == 1);
  const base::ScopeExit free{[&] { FreeDriveProparty(&drive); }};
  std::wstring text = base::Format(L"%08x", drive->id);
  const RegionRecord* const regions = drive->regions;
  for (const RegionRecord& region : std::span{regions, drive->region_count}) {
    if (region.kind != KVQX_REGION_VOLUME) continue;
    text +=
        base::Format(L" %c%I64u+%I64u", region.drive_letter, region.start / kM, region.length / kM);
  }
  return text;
}

// The library starts once in a process, so each version of Windows gets its own.
void CheckView() {
  // Both services run, and the library takes the one that belongs to the version.
  DynamicMachine<machine::VirtualDiskService> m{machine::WindowsOfThisRun()};
  auto& older_service = m.pc.Equipment<LogicalDiskManager>();
  m.service.Start();
  older_service.Start(LogicalDiskManager::Offer::kAllVersions);
  auto& lost = m.disks.AddDynamicDisk();
  auto& a = m.disks.AddDynamicDisk();
  auto& b = m.disks.AddDynamicDisk();
  m.disks.AddForeignDisk(L"OtherDg0");
  auto& basic = m.pc.AddVolume({.format = machine::Format::kFat16, .size = 8 * kM});
  m.AddVolume(Layout::kSimple, {&a}).SetLetter(L'S');
  m.AddVolume(Layout::kSpanned, {&a, &b}).SetLetter(L'P');
  m.AddVolume(Layout::kStriped, {&a, &b}).SetLetter(L'T');
  m.AddVolume(Layout::kMirrored, {&b, &lost}).SetLetter(L'M');
  m.AddVolume(Layout::kRaid5, {&a, &b, &lost}).SetLetter(L'R');
  m.disks.Lose(lost);
  REQUIRE(basic.letter() == L'E');

  REQUIRE(InitUrm() == 1);
  const base::ScopeExit stop{[] { DeinitUrm(); }};
  CHECK(older_service.HasClient() != m.pc.version().AtLeast(Windows::kServer2003));
  REQUIRE(GetDriveCount() == 5);
  CHECK(Describe(0) == L"01030000 S1+8 P9+8 T17+8 R25+8");
  CHECK(Describe(1) == L"02030000 P1+8 T9+8 M17+8 R25+8");
  CHECK(Describe(2) == L"03030000");
  CHECK(Describe(3) == L"04010000 E1+8");
  CHECK(Describe(4) == L"05030000 M1+8 R9+8");
}

TEST_CASE("drive view: dynamic volumes, and missing and foreign disks") { CheckView(); }

TEST_CASE("the same on the last Windows of one service, and on the first of the other") {
  CHECK(machine::PassesAs(Windows::kXp, L"drive view:*"));
  CHECK(machine::PassesAs(Windows::kServer2003, L"drive view:*"));
}

// No thread of the process is in the multithreaded apartment before the library starts.
TEST_CASE("apartment: a host in a single-threaded apartment sees the same") {
  for (const Windows windows : {Windows::kXp, Windows::kServer2003}) {
    if (machine::WindowsOfThisRun() == windows) {
      REQUIRE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK);
      const base::ScopeExit leave{[] { CoUninitialize(); }};
      CheckView();
      return;
    }
  }
  CHECK(machine::PassesAs(Windows::kXp, L"apartment:*"));
  CHECK(machine::PassesAs(Windows::kServer2003, L"apartment:*"));
}

// The host's start and its first look at the drives.
void CheckStartWithoutAnswer() {
  DynamicMachine<machine::VirtualDiskService> m{machine::WindowsOfThisRun()};
  m.service.Start();
  m.service.Hang("LoadService");
  m.disks.AddDynamicDisk();

  REQUIRE(InitUrm() == 1);
  const base::ScopeExit stop{[] { DeinitUrm(); }};
  CHECK(m.com.cancelled_calls() == 1);
  CHECK(GetDriveCount() == 1);
}

// The check in a run as Server 2003; the other runs have the test cases run as that.
void AsServer2003(void (*check)(), std::wstring_view test_cases) {
  if (machine::WindowsOfThisRun() == Windows::kServer2003) return check();
  CHECK(machine::PassesAs(Windows::kServer2003, test_cases));
}

TEST_CASE("start: a disk service that never answers holds the host two minutes at most") {
  AsServer2003(CheckStartWithoutAnswer, L"start:*");
}

// A host's thread that counts the drives while another one refreshes them: each call of the disk
// service waits until the drives have been counted, or else until its time has run out and it has
// been cancelled. The time passes fast only once the count has begun. The count must not wait for
// the service.
void CheckCountWhileServiceIsSlow() {
  DynamicMachine<machine::VirtualDiskService> m{machine::WindowsOfThisRun()};
  m.service.Start();
  auto& disk = m.disks.AddDynamicDisk();
  m.AddVolume(Layout::kSimple, {&disk}).SetLetter(L'S');
  REQUIRE(InitUrm() == 1);
  const base::ScopeExit stop{[] { DeinitUrm(); }};
  REQUIRE(GetDriveCount() == 1);
  const std::wstring before = Describe(0);

  SlowCall service{m.pc};
  int refreshed = 0;
  base::Thread refresh{[&] { refreshed = RefreshDrives(); }};
  service.BeginReading();
  const int count = GetDriveCount();
  service.EndReading();
  refresh.Join();

  CHECK(count == 1);
  CHECK(m.com.cancelled_calls() == 0);
  CHECK(refreshed == 1);
  CHECK(Describe(0) == before);
}

TEST_CASE("slow service: the drives are counted while another thread waits for it") {
  AsServer2003(CheckCountWhileServiceIsSlow, L"slow service:*");
}

// The same while a call of the volume client's service never returns: the refresh gives the
// disk as the system shows it once the call's time is up, and the count does not wait for it. The
// time passes fast only once the count has begun; the test's own patience is far shorter than the
// machine's two minutes.
void CheckCountWhileCallHangs() {
  constexpr DWORD kPatience = 30'000;
  DynamicMachine<LogicalDiskManager> m{machine::WindowsOfThisRun()};
  m.service.Start(LogicalDiskManager::Offer::kAllVersions);
  auto& disk = m.disks.AddDynamicDisk();
  m.AddVolume(Layout::kSimple, {&disk}).SetLetter(L'S');
  REQUIRE(InitUrm() == 1);
  const base::ScopeExit stop{[] { DeinitUrm(); }};
  REQUIRE(GetDriveCount() == 1);
  const std::wstring before = Describe(0);

  m.service.Hang("EnumDisks");
  int refreshed = 0;
  base::Thread refresh{[&] { refreshed = RefreshDrives(); }};
  REQUIRE(m.service.hanging.Wait(kPatience));
  // Counted while the machine's clock stands, so long before the call's time is up.
  int count = 0;
  base::Thread counting{[&] { count = GetDriveCount(); }};
  const bool counted = counting.Join(kPatience);
  m.service.time_runs.Set();
  const bool ended = refresh.Join(kPatience);
  m.service.let_go.Set();
  refresh.Join();
  counting.Join();
  m.com.ClearFailures();

  CHECK(counted);
  CHECK(count == 1);
  REQUIRE(ended);
  CHECK(m.com.cancelled_calls() == 1);
  CHECK(refreshed == 1);
  // The disk's partition as the system shows it: a volume without a letter.
  CHECK(Describe(0) == std::wstring{L"00030000 "} + wchar_t{0} + L"1+64");
  REQUIRE(RefreshDrives() == 1);
  CHECK(Describe(0) == before);
}

TEST_CASE("hanging service: the drives are counted, and a refresh ends, before Windows 5.2") {
  if (machine::WindowsOfThisRun() <= Windows::kXp) {
    CheckCountWhileCallHangs();
    return;
  }
  CHECK(machine::PassesAs(Windows::kXp, L"hanging service:*"));
  CHECK(machine::PassesAs(Windows::k2000, L"hanging service:*"));
}

}  // namespace
