#include <array>
#include <atomic>

#include "base/event.h"
#include "base/thread.h"
#include "sdk/storage/model/drive_layout.h"
#include "tests/dll/drives/fixture.h"
#include "tests/dll/fault_sweep.h"
#include "tests/machine/next_boot.h"
#include "tests/machine/random_plan.h"
#include "tests/machine/services/com.h"
#include "tests/machine/services/logical_disk_manager.h"
#include "tests/machine/services/virtual_disk_service.h"
#include "tests/machine/system/pauses.h"

namespace test {
namespace {

using Host = JobHost<DISKEARSE_CALLBACK>;
using Report = Host::Report;

struct Devices : Computer {
  Devices() = default;
  explicit Devices(const std::function<void(machine::Machine&)>& equip) : Computer(equip) {}

  enum class Target { kDisk, kVolume, kRange };
  static constexpr Target kTargets[] = {Target::kDisk, Target::kVolume, Target::kRange};

  // Aims at the disk, at its second volume, or at the space before that.
  Range Aim(Target target) {
    disk = &pc.AddDisk({.partitions = {{.format = Format::kFat12},
                                       {.format = Format::kFat16, .gap = 9 * kMiB},
                                       {.format = Format::kFat12}}});
    const Volume& volume = disk->volume(1);
    const Drive drive = Find(*disk);
    host.reports.clear();
    place = {drive.id, -1};
    if (target == Target::kDisk) return {0, disk->size()};
    place.index = target == Target::kVolume
                      ? drive.RegionAt(volume.offset())
                      : drive.RegionAt(volume.offset() - 1, KVQX_REGION_NO_VOLUME);
    const RegionRecord& region = drive.all_regions.at(place.index);
    return {region.start, region.length};
  }

  int Erase(uint32_t method = KVQX_METHOD_ZEROS, bool analyze_only = false) const {
    if (place.index < 0) return dll.EraseDisk(place.drive_id, method, analyze_only, Host::Callback);
    return dll.EraseRegion(place.drive_id, place.index, method, analyze_only, Host::Callback);
  }

  // Making an engine context asks for privileges: the analysis is held up there until the event.
  static machine::Hook HoldAnalysisUntil(const base::Event& event) {
    return machine::Intercept<decltype(RtlAdjustPrivilege)>(
        L"ntdll.dll", "RtlAdjustPrivilege", [&event](auto original, auto... arguments) {
          event.Wait();
          return original(arguments...);
        });
  }

  Report FinalReport() const {
    const std::vector<Report> found = host.Where(&Report::final_report);
    REQUIRE(found.size() == 1);
    return found[0];
  }

  Host host;
  Disk* disk = nullptr;
  Place place{};
};

TEST_CASE_FIXTURE(Devices, "any version: an erase leaves nothing of its target, and all else") {
  for (const Target target : kTargets) {
    CAPTURE(target);
    const Range range = Aim(target);
    const Secret secret = disk->PlantInImage({range.offset + kMiB, range.length - kMiB});
    const auto around = DigestAround(*disk, range);

    CHECK(Erase(KVQX_METHOD_ZEROS, /*analyze_only=*/true) == 1);
    REQUIRE(disk->ImageHolds(secret));
    CHECK(host.Where(&Report::final_report).empty());

    CHECK(Erase() == 1);
    CHECK(disk->IsFilledWith(0, range));
    CHECK(DigestAround(*disk, range) == around);
    const Report last = FinalReport();
    CHECK(last.error == 0);
    CHECK(last.percent == 100);
    CHECK(last.total == range.length);
    CHECK(last.done == range.length);
    CHECK(last.sector_count == range.length / 512);
    CHECK(last.sectors_done == last.sector_count);
    CHECK(last.remaining_seconds == -1);
  }
}

// In place of the update interval: the thread that called the job wakes for its next report only
// when another thread rings, or when the job's threads have ended. Made on that thread.
class HostAlarm {
 public:
  // The host's thread waits this long between its reports, as the tests set it.
  static constexpr DWORD kUpdateInterval = 1;

  HostAlarm() = default;
  HostAlarm(const HostAlarm&) = delete;
  HostAlarm& operator=(const HostAlarm&) = delete;
  ~HostAlarm() { Over(); }

  // Returns once the host's thread has woken for it.
  void Ring() {
    ring_.Set();
    AwaitOrOver(woke_);
  }
  // Returns once it has made its report and waits again.
  void RingAndWait() {
    Ring();
    AwaitOrOver(back_);
  }
  // Returns once the host's thread is in its wait, where it holds no lock of the job.
  void AwaitWaiting() const { AwaitOrOver(waiting_); }
  bool OnHostThread() const { return GetCurrentThreadId() == host_thread_; }
  // Once the job has returned, the host's thread waits for nobody: a thread that writes then, such
  // as the log's, goes on at once.
  void Over() { over_.Set(); }

 private:
  void AwaitOrOver(const base::Event& event) const {
    const std::array<HANDLE, 2> handles{event.get(), over_.get()};
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
  }

  // Waits for the handles, all or any as the host's thread asks, or for the ring.
  DWORD WaitForRing(decltype(WaitForMultipleObjects)* original, DWORD count, const HANDLE* handles,
                    BOOL all) {
    if (std::exchange(woken_, false)) back_.Set();
    for (;;) {
      const DWORD ended = original(count, handles, all, 0);
      if (ended != WAIT_TIMEOUT) return ended;
      // A wait for any wakes on any of its handles. A wait for all wakes on those still unset: a
      // thread may end between the look above and this one, and with none left unset the look
      // is made again, lest it wait for the ring alone.
      std::vector<HANDLE> awaited{ring_.get()};
      for (const HANDLE handle : std::span{handles, count}) {
        if (!all || original(1, &handle, TRUE, 0) == WAIT_TIMEOUT) awaited.push_back(handle);
      }
      if (awaited.size() == 1) continue;
      waiting_.Set();
      const DWORD woken =
          original(static_cast<DWORD>(awaited.size()), awaited.data(), FALSE, INFINITE);
      waiting_.Reset();
      if (woken == WAIT_OBJECT_0) {
        woken_ = true;
        woke_.Set();
        return WAIT_TIMEOUT;
      }
    }
  }

  const DWORD host_thread_ = GetCurrentThreadId();
  base::Event ring_{base::Event::kAutoReset};
  base::Event woke_{base::Event::kAutoReset};
  base::Event back_{base::Event::kAutoReset};
  base::Event waiting_{base::Event::kManualReset};
  base::Event over_{base::Event::kManualReset};
  bool woken_ = false;  // on the host's thread
  const machine::Hook waits_ = machine::Intercept<decltype(WaitForMultipleObjects)>(
      L"kernel32.dll", "WaitForMultipleObjects",
      [this](auto original, DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
        // Only the job's own waits between two reports; those of anything else that the host's
        // thread calls, such as COM, pass.
        const bool is_interval = milliseconds == kUpdateInterval;
        if (!OnHostThread() || !is_interval) return original(count, handles, all, milliseconds);
        return WaitForRing(original, count, handles, all);
      });
};

// Whether a write goes to a place of its own, as the erase's writes to the device do; the log's
// lines and the test machine's talk to its back end are written without one, and wait for nobody.
template <typename... Arguments>
bool WritesAtItsPlace(Arguments... arguments) {
  const LARGE_INTEGER* offset = std::get<7>(std::tuple{arguments...});
  return offset != nullptr && offset->QuadPart >= 0;
}

// The clock runs with the bytes written, so that a pass takes ten minutes, however fast the
// machine. Before each write the host's thread reports once.
struct ClockOfWrites {
  explicit ClockOfWrites(uint64_t pass_length)
      : milliseconds_per_byte(600000.0 / static_cast<double>(pass_length)) {}

  // Whole seconds that the erase of `left` more bytes takes.
  int64_t SecondsFor(int64_t left) const {
    return static_cast<int64_t>(static_cast<double>(left) * milliseconds_per_byte / 1000);
  }

  DWORD Elapsed() const {
    return static_cast<DWORD>(static_cast<double>(written) * milliseconds_per_byte);
  }

  const double milliseconds_per_byte;
  const DWORD start = GetTickCount();
  std::atomic<uint64_t> written = 0;
  // The reports that come a minute or more after the start, when there is an estimate.
  std::atomic<size_t> late_reports = 0;
  HostAlarm alarm;
  const machine::Hook writes = machine::Intercept<decltype(NtWriteFile)>(
      L"ntdll.dll", "NtWriteFile", [this](auto original, auto... arguments) {
        if (!alarm.OnHostThread() && WritesAtItsPlace(arguments...)) {
          if (Elapsed() >= 60000) ++late_reports;
          alarm.RingAndWait();
        }
        const NTSTATUS status = original(arguments...);
        if (NT_SUCCESS(status)) written += std::get<6>(std::tuple{arguments...});  // the length
        return status;
      });
  const machine::Hook ticks = machine::Intercept<decltype(GetTickCount)>(
      L"kernel32.dll", "GetTickCount", [this](auto) { return start + Elapsed(); });
};

TEST_CASE_FIXTURE(Devices, "the time left is that of all passes left, at the rate so far") {
  dll.SetUpdateInterval(HostAlarm::kUpdateInterval);
  for (const Target target : kTargets) {
    CAPTURE(target);
    const Range range = Aim(target);
    ClockOfWrites clock{range.length};
    // What is written after the final report, such as the log's lines, waits for no report.
    host.answer = [&](const Report& report) {
      if (report.final_report) clock.alarm.Over();
      return true;
    };
    CHECK(Erase(KVQX_METHOD_THREE_PASSES) == 1);
    clock.alarm.Over();
    host.answer = [](const Report&) { return true; };

    size_t estimates = 0;
    int64_t shown = 0;  // the estimate before
    const Report* before = nullptr;
    for (const Report& report : host.Where(&Report::has_record)) {
      // Within a pass done stays within total, and neither it nor percent goes back.
      CHECK(report.done <= report.total);
      if (before != nullptr && report.pass_index == before->pass_index) {
        CHECK(report.done >= before->done);
        CHECK(report.percent >= before->percent);
      }
      before = &report;
      if (report.final_report || report.remaining_seconds == -1) continue;
      CAPTURE(report.pass_index);
      CAPTURE(report.done);
      const int64_t passes_left = report.pass_count - report.pass_index;
      const int64_t left = passes_left * report.total + report.total - report.done;
      const int64_t expected = clock.SecondsFor(left);
      // It is rounded to whole minutes, and smoothed with the one before, which was longer.
      const int64_t slack = 90 + expected / 10;
      CHECK(report.remaining_seconds >= expected - slack);
      CHECK(report.remaining_seconds <= std::max(expected, (expected + shown) / 2) + slack);
      shown = report.remaining_seconds;
      ++estimates;
    }
    CHECK(estimates == clock.late_reports);
    CHECK(estimates > 10);
    pc.RemoveDisk(*disk);
  }
}

TEST_CASE_FIXTURE(Devices, "every report tells the target's size and passes, from the first on") {
  for (const Target target : kTargets) {
    CAPTURE(target);
    const Range range = Aim(target);
    // The analysis waits for the first report.
    base::Event reported;
    const machine::Hook hook = HoldAnalysisUntil(reported);
    host.answer = [&](const Report&) {
      reported.Set();
      return true;
    };

    CHECK(Erase(KVQX_METHOD_THREE_PASSES) == 1);
    for (const Report& report : host.Where(&Report::has_record)) {
      CHECK(report.total == range.length);
      CHECK(report.sector_count == range.length / 512);
      CHECK(report.pass_count == 3);
    }
    CHECK(host.Where(&Report::has_record).size() > 1);
  }
}

TEST_CASE_FIXTURE(Devices,
                  "the final report is the last, though the host's thread wakes during it") {
  dll.SetUpdateInterval(HostAlarm::kUpdateInterval);
  for (const Target target : kTargets) {
    CAPTURE(target);
    Aim(target);
    HostAlarm alarm;
    // The erase thread holds no lock of the job while it writes.
    const machine::Hook writes = machine::Intercept<decltype(NtWriteFile)>(
        L"ntdll.dll", "NtWriteFile", [&](auto original, auto... arguments) {
          if (!alarm.OnHostThread() && WritesAtItsPlace(arguments...)) alarm.AwaitWaiting();
          return original(arguments...);
        });
    // The host's thread is woken while the final report is made; it may get as far as that
    // report's lock or not, but it is not waited for, since it may be waiting for that lock.
    host.answer = [&](const Report& report) {
      if (!report.final_report) return true;
      alarm.Over();
      alarm.Ring();
      return true;
    };

    CHECK(Erase() == 1);
    alarm.Over();
    REQUIRE_FALSE(host.reports.empty());
    CHECK(host.reports.back().final_report == 1);
    CHECK(host.Where(&Report::final_report).size() == 1);
  }
}

TEST_CASE_FIXTURE(Devices, "a failed write is reported at once, and again at the end") {
  for (const Target target : kTargets) {
    CAPTURE(target);
    const Range range = Aim(target);
    disk->AddBadSectors({range.offset + 3 * kMiB / 2, 512});
    const Range behind{range.offset + 2 * kMiB, 4096};
    disk->PlantInImage(behind);

    CHECK(Erase() == 1);
    const std::vector<Report> errors = host.Where(&Report::error);
    REQUIRE(errors.size() == 2);
    CHECK(errors[1].final_report == 1);
    for (const Report& error : errors) {
      CHECK(error.engine_result == KVQX_RESULT_FAILED);
      CHECK(error.win32_error == ERROR_CRC);
    }
    CHECK(disk->IsFilledWith(0, behind));
  }
}

TEST_CASE_FIXTURE(Devices, "after a 0 during the analysis nothing is touched") {
  for (const Target target : kTargets) {
    CAPTURE(target);
    Aim(target);
    const uint64_t digest = disk->Digest();
    base::Event asked;
    const machine::Hook hook = HoldAnalysisUntil(asked);
    host.answer = [&](const Report&) {
      const bool is_first = !asked.Wait(0);
      asked.Set();
      return !is_first;
    };

    CHECK(Erase() == 1);
    CHECK(disk->Digest() == digest);
    CHECK(FinalReport().engine_result == KVQX_RESULT_STOPPED);
  }
}

TEST_CASE_FIXTURE(Devices, "once it has begun, only a second 0 ends an erase") {
  dll.SetUpdateInterval(50000);
  const auto is_pass_end = [](const Report& report) { return !report.has_record; };
  Aim(Target::kVolume);
  host.StopAt(is_pass_end);
  CHECK(Erase(KVQX_METHOD_THREE_PASSES) == 1);
  CHECK(host.Where(is_pass_end).size() == 3);
  CHECK(std::tuple{FinalReport().error, FinalReport().abort} == std::tuple{0, 1});

  Aim(Target::kRange);
  host.StopAt(is_pass_end, 2);
  CHECK(Erase(KVQX_METHOD_THREE_PASSES) == 1);
  CHECK(FinalReport().pass_index < FinalReport().pass_count);
  CHECK(FinalReport().immediate_abort == 1);
  CHECK(FinalReport().engine_result == KVQX_RESULT_STOPPED);
}

TEST_CASE_FIXTURE(Devices, "in a race, one 0 at any moment leaves all erased or nothing") {
  for (const Target target : kTargets) {
    CAPTURE(target);
    RunRaces(host, 4, [&](const Race& race) {
      SetUp(race);
      const Range range = Aim(target);
      disk->PlantInImage(target == Target::kRange ? range : Range{range.offset + kMiB / 2, 4096});
      const uint64_t digest = disk->Digest();
      const auto around = DigestAround(*disk, range);
      REQUIRE(Erase() == 1);

      if (FinalReport().error == 0) {
        CHECK(disk->IsFilledWith(0, range));
      } else {
        CHECK(race.stopped(host));
        CHECK(FinalReport().engine_result == KVQX_RESULT_STOPPED);
        if (race.zeros == 1) CHECK(disk->Digest() == digest);
      }
      CHECK(DigestAround(*disk, range) == around);
      pc.RemoveDisk(*disk);
    });
  }
}

TEST_CASE_FIXTURE(Devices, "a volume that is in use is put to the user") {
  static int questions;
  questions = 0;
  dll.InstallUserPrompt([](const UserPromptRecord* record) KVQX_CALLBACK -> int {
    questions += record->question == KVQX_QUESTION_VOLUME_IN_USE;
    return KVQX_ANSWER_DISMOUNT;
  });
  const Range range = Aim(Target::kVolume);
  disk->volume(1).in_use = true;
  CHECK(Erase() == 1);
  CHECK(questions == 1);
  CHECK(disk->IsFilledWith(0, range));
}

TEST_CASE_FIXTURE(Devices, "a 0 while the user is being asked spares the volume") {
  static base::Event asking;
  static base::Event cancelled;
  dll.SetUpdateInterval(1);
  dll.InstallUserPrompt([](const UserPromptRecord*) KVQX_CALLBACK -> int {
    asking.Set();
    cancelled.Wait();
    return KVQX_ANSWER_DISMOUNT;
  });
  host.answer = [](const Report&) {
    if (!asking.Wait(0) || cancelled.Wait(0)) return true;
    cancelled.Set();
    return false;
  };
  Aim(Target::kVolume);
  disk->volume(1).in_use = true;
  CHECK(Erase() == 1);
  CHECK(pc.record().Find({Op::kWrite}).empty());
  CHECK(FinalReport().engine_result == KVQX_RESULT_STOPPED);
}

TEST_CASE_FIXTURE(Devices, "the system volume is armed and not written") {
  const machine::NextBoot& boot = pc.Equipment<machine::NextBoot>();
  const Volume& volume = pc.AddVolume({.format = Format::kFat16, .letter = kSystemLetter});
  place = Find(volume);
  for (const bool simulate : {true, false}) {
    machine::NextBoot::SetBootExecute(L"autocheck autochk *||");
    CHECK(Erase(KVQX_METHOD_ZEROS, simulate) == 1);
    const std::wstring lines = machine::NextBoot::BootExecute();
    CAPTURE(lines);
    CHECK(lines.find(L" S: /ZEROIZE") != lines.npos);
    CHECK((lines.find(L"/SIM") != lines.npos) == simulate);
  }
  CHECK(boot.HasFiles());
  CHECK(host.reports.empty());
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE_FIXTURE(Devices, "the tables of a GPT disk and a dynamic disk's database are refused") {
  disk =
      &pc.AddDisk({.style = Style::kGpt,
                   .partitions = {{.size = kMiB, .gpt_type = storage::kMicrosoftReservedPartition},
                                  {.format = Format::kFat16, .gap = 4 * kMiB}}});
  machine::Disk& dynamic = *pc.Equipment<machine::DynamicDisks>().AddDynamicDisk().device;
  pc.Equipment<machine::VirtualDiskService>().Start();
  for (Disk* const refused : {disk, &dynamic}) {
    const std::vector<Range> partitions = refused->PartitionsSeenFromOutside();
    const uint64_t digest = refused->Digest();
    const Drive drive = Find(*refused);
    int tried = 0;
    // Those at the ends: the GPT's two copies, and the database behind the dynamic volumes.
    for (int index = 0; const RegionRecord& region : drive.all_regions) {
      place = {drive.id, index++};
      const bool at_an_end = region.start == 0 || region.start + region.length == drive.capacity;
      if (region.kind != KVQX_REGION_NO_VOLUME || !at_an_end) continue;
      CAPTURE(region.start);
      CHECK(Erase() == 0);
      ++tried;
    }
    CHECK(tried == (refused == disk ? 2 : 1));
    CHECK(refused->Digest() == digest);
    CHECK(refused->PartitionsSeenFromOutside() == partitions);
    CHECK(refused->IsConsistent());
  }
  CHECK(pc.record().Find({Op::kWrite}).empty());
  CHECK(host.reports.empty());
}

TEST_CASE_FIXTURE(Devices, "free space that has been taken since the list was read is refused") {
  enum class Since { kPartitioned, kExtended, kMadeGpt, kMadeDynamic };
  for (const Since since :
       {Since::kPartitioned, Since::kExtended, Since::kMadeGpt, Since::kMadeDynamic}) {
    CAPTURE(since);
    disk = &pc.AddDisk({.partitions = {{.format = Format::kFat16}}, .size = 48 * kMiB});
    const Drive drive = Find(*disk);
    place = {drive.id, drive.RegionAt(disk->size() - kMiB, KVQX_REGION_NO_VOLUME)};
    REQUIRE(place.index >= 0);
    const RegionRecord& region = drive.all_regions.at(place.index);

    // Another program changes the disk, and the host does not refresh the list.
    machine::PartitionTable table = disk->table();
    if (since == Since::kPartitioned || since == Since::kExtended) {
      // An empty extended partition has a boot record, and nothing else.
      PARTITION_INFORMATION_EX& entry = table.entries.at(1);
      entry.StartingOffset.QuadPart = region.start + kMiB;
      entry.PartitionLength.QuadPart = 8 * kMiB;
      entry.Mbr.PartitionType = since == Since::kExtended ? PARTITION_EXTENDED : PARTITION_IFS;
      entry.Mbr.HiddenSectors = entry.StartingOffset.QuadPart / disk->sector_size();
      entry.RewritePartition = TRUE;
    } else if (since == Since::kMadeGpt) {
      table = {.style = PARTITION_STYLE_GPT};
      table.gpt.DiskId.Data1 = 0x1234;
    } else {
      // The disk manager's one partition, whose volumes the list has never seen.
      PARTITION_INFORMATION_EX& entry = table.entries.at(0);
      entry.PartitionLength.QuadPart = disk->size() - entry.StartingOffset.QuadPart;
      entry.Mbr.PartitionType = PARTITION_LDM;
      entry.RewritePartition = TRUE;
    }
    disk->SetTable(table);
    const Secret secret = disk->PlantInImage({region.start + 2 * kMiB, kMiB});
    const uint64_t digest = disk->Digest();

    CHECK(Erase() == 0);
    CHECK(disk->Digest() == digest);
    CHECK(disk->ImageHolds(secret));
    CHECK(disk->IsConsistent());
    CHECK(pc.record().Find({Op::kWrite}).empty());
    pc.RemoveDisk(*disk);
  }
  CHECK(host.reports.empty());
}

// Both services run before the library starts, which takes the one that belongs to the version.
struct DynamicDevices : Devices {
  DynamicDevices()
      : Devices([](machine::Machine& machine) {
          machine.Equipment<machine::VirtualDiskService>().Start();
          machine.Equipment<machine::LogicalDiskManager>().Start(
              machine::LogicalDiskManager::Offer::kAllVersions);
        }) {}

  machine::DynamicDisks& disks = pc.Equipment<machine::DynamicDisks>();
};

TEST_CASE_FIXTURE(DynamicDevices,
                  "any version: a dynamic volume made since the list was read is kept") {
  machine::ManagedDisk& managed = disks.AddDynamicDisk();
  disks.CreateVolume(machine::Layout::kSimple, {{&managed, 8 * kMiB}}).formatted = true;
  disk = managed.device;
  const Range listed_free = disks.FreeRanges(managed).at(0);
  const Drive drive = Find(*disk);
  place = {drive.id, drive.RegionAt(listed_free.offset, KVQX_REGION_NO_VOLUME)};
  REQUIRE(place.index >= 0);

  // Another program makes a second volume in that space and writes to it, and the host does not
  // read the list again.
  machine::DynamicVolume& made =
      disks.CreateVolume(machine::Layout::kSimple, {{&managed, 8 * kMiB}});
  made.formatted = true;
  const machine::DynamicExtent& extent = made.extents.at(0);
  REQUIRE(extent.offset == listed_free.offset);
  const Secret secret = disk->PlantInImage({extent.offset, extent.length});
  const uint64_t digest = disk->Digest();

  CHECK(Erase() == 0);
  CHECK(disk->Digest() == digest);
  CHECK(disk->ImageHolds(secret));
  CHECK(pc.record().Find({Op::kWrite}).empty());
  CHECK(host.reports.empty());

  // The space that is still free goes, and the new volume stays.
  const Range still_free = disks.FreeRanges(managed).at(0);
  const Drive refreshed = Find(*disk);
  place = {refreshed.id, refreshed.RegionAt(still_free.offset, KVQX_REGION_NO_VOLUME)};
  REQUIRE(place.index >= 0);
  const RegionRecord& region = refreshed.all_regions.at(place.index);
  const Range erased{region.start, region.length};
  const auto around = DigestAround(*disk, erased);
  CHECK(Erase() == 1);
  CHECK(disk->IsFilledWith(0, erased));
  CHECK(DigestAround(*disk, erased) == around);
  CHECK(disk->ImageHolds(secret));
}

// What the host sees of the drives, by their ids and their regions' starts.
std::vector<std::pair<uint32_t, std::vector<uint64_t>>> Outline(const std::vector<Drive>& drives) {
  std::vector<std::pair<uint32_t, std::vector<uint64_t>>> outline;
  for (const Drive& drive : drives) {
    std::vector<uint64_t>& starts = outline.emplace_back(drive.id, std::vector<uint64_t>{}).second;
    for (const RegionRecord& region : drive.all_regions) starts.push_back(region.start);
  }
  return outline;
}

// The erase of free space on a dynamic disk asks the disk service what lies there now. Each of
// its calls waits until another thread of the host has counted, described and refreshed the
// drives, or else until its time has run out and it has been cancelled; the time passes fast only
// once the host has begun. The host must not wait for the erase, and its refresh meanwhile leaves
// the list as it was.
TEST_CASE_FIXTURE(DynamicDevices, "slow service: the host reads the drives while an erase waits") {
  machine::ManagedDisk& managed = disks.AddDynamicDisk();
  disks.CreateVolume(machine::Layout::kSimple, {{&managed, 8 * kMiB}}).formatted = true;
  disk = managed.device;
  const Drive drive = Find(*disk);
  place = {drive.id, drive.RegionAt(disks.FreeRanges(managed).at(0).offset, KVQX_REGION_NO_VOLUME)};
  REQUIRE(place.index >= 0);
  const auto before = Outline(dll.Drives());

  auto& com = pc.Equipment<machine::ComRuntime>();
  auto& pauses = pc.Equipment<machine::Pauses>();
  const DWORD host_thread = GetCurrentThreadId();
  base::Event asked{base::Event::kManualReset};
  std::atomic<bool> reading = false;
  std::atomic<bool> read = false;
  com.Delay("IsServiceReady", [&] {
    if (GetCurrentThreadId() == host_thread) return false;
    asked.Set();
    if (reading) pauses.skipped += 200;
    return !read;
  });
  int erased = -1;
  base::Thread eraser{[&] { erased = Erase(); }};
  asked.Wait();
  reading = true;
  const auto meanwhile = Outline(dll.Drives());
  const int refreshed = dll.RefreshDrives();
  const int count = dll.GetDriveCount();
  read = true;
  eraser.Join();
  com.ClearFailures();
  CHECK(meanwhile == before);
  CHECK(refreshed == 0);
  CHECK(count == std::ssize(before));
  CHECK(com.cancelled_calls() == 0);
  CHECK(erased == 1);
  CHECK(dll.RefreshDrives() == 1);
  CHECK(Outline(dll.Drives()) == before);
}

// Everything without a volume, but for the tables of a GPT disk.
std::vector<int> UnallocatedRegions(const Drive& drive, bool gpt) {
  std::vector<int> indexes;
  for (int index = 0; const RegionRecord& region : drive.all_regions) {
    const bool at_an_end = region.start == 0 || region.start + region.length == drive.capacity;
    if (region.kind == KVQX_REGION_NO_VOLUME && !(gpt && at_an_end)) indexes.push_back(index);
    ++index;
  }
  return indexes;
}

TEST_CASE_FIXTURE(Devices, "erasing every unallocated region harms no partition and no table") {
  int erased = 0;
  for (unsigned seed = 100; seed < 124; ++seed) {
    CAPTURE(seed);
    std::mt19937 random{seed};
    const bool gpt = seed % 3 == 0;
    disk = &pc.AddDisk(machine::RandomPlan(random, gpt));
    const std::vector<Range> partitions = disk->PartitionsSeenFromOutside();
    for (Volume* volume : disk->volumes()) volume->FillImage(base::Bytes{0xEE});

    const Drive drive = Find(*disk);
    for (const int index : UnallocatedRegions(drive, gpt)) {
      place = {drive.id, index};
      CHECK(Erase() == 1);
      ++erased;
    }
    CHECK(disk->PartitionsSeenFromOutside() == partitions);
    CHECK(disk->IsConsistent());
    for (const Volume* volume : disk->volumes()) CHECK(volume->IsFilledWith(0xEE));
    pc.RemoveDisk(*disk);
  }
  CHECK(erased > 24);
  CHECK(host.Where(&Report::error).empty());
}

TEST_CASE_FIXTURE(Devices, "whichever call fails, the end tells whether all is erased" *
                               doctest::test_suite("sweeps")) {
  for (const Target target : kTargets) {
    CAPTURE(target);
    const int struck = SweepFaults(pc, [&](const Arm& arm) {
      const Range range = Aim(target);
      disk->PlantInImage({range.offset + kMiB, 4096});
      const auto around = DigestAround(*disk, range);
      const uint64_t digest = disk->Digest();
      arm();

      // A range is erased only when the disk's table can be read first.
      if (Erase() == 0) {
        CHECK(target == Target::kRange);
        CHECK(host.reports.empty());
        CHECK(disk->Digest() == digest);
        return pc.RemoveDisk(*disk);
      }

      const Report last = FinalReport();
      CHECK(last.error == (last.engine_result != KVQX_RESULT_OK));
      if (last.error == 0) {
        CHECK(host.Where(&Report::error).empty());
        CHECK(disk->IsFilledWith(0, range));
      } else {
        CHECK(last.win32_error != 0);
      }
      CHECK(DigestAround(*disk, range) == around);
      pc.RemoveDisk(*disk);
    });
    CHECK(struck > 5);
  }
}

}  // namespace
}  // namespace test
