#include <array>
#include <atomic>
#include <cstring>

#include "base/scope_exit.h"
#include "sdk/foundation/communication.h"
#include "src/dll/drives/drive_list.h"
#include "src/dll/drives/engine_wrapper.h"
#include "src/dll/drives/records.h"
#include "tests/dll/drives/fixture.h"
#include "tests/machine/hardware/drives.h"
#include "tests/support/leftovers.h"

#include <setupapi.h>

namespace test {
namespace {

std::vector<Range> RangesOf(const Drive& drive, uint32_t kind) {
  std::vector<Range> ranges;
  for (const RegionRecord& region : drive.all_regions) {
    if (region.kind == kind) ranges.push_back({region.start, region.length});
  }
  return ranges;
}

template <typename Record>
bool AreSame(const Record& a, const Record& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_CASE_FIXTURE(Computer, "any version: the records agree with sfdisk") {
  machine::MediaDrive& floppy = pc.Equipment<machine::Drives>().AddFloppyDrive();
  floppy.Insert(Format::kFat12, L"BOOT");
  const Disk& mbr = pc.AddDisk({.partitions = {{.size = kMiB},
                                               {.size = 2 * kMiB, .gap = 20 * kMiB},
                                               {.size = 3 * kMiB, .logical = true},
                                               {.size = kMiB, .gap = 9 * kMiB, .logical = true}}});
  const Disk& blank = pc.AddDisk({.style = Style::kBlank});
  const std::vector<Drive> drives = dll.Drives();
  REQUIRE(drives.size() == 3);

  std::vector<Range> partitions = mbr.PartitionsSeenFromOutside();
  partitions.erase(partitions.begin() + 2);  // the extended one
  CHECK(RangesOf(drives[0], KVQX_REGION_VOLUME) == partitions);
  const std::vector<Range> unallocated = RangesOf(drives[0], KVQX_REGION_NO_VOLUME);
  REQUIRE(unallocated.size() == 2);
  CHECK(unallocated[0] == Range{2 * kMiB, 20 * kMiB});
  CHECK(unallocated[1] == Range{partitions[2].offset + 3 * kMiB, 9 * kMiB});
  CHECK(drives[0].id == 0x00010000);
  CHECK(drives[0].capacity == mbr.size());

  CHECK(drives[1].kind == KVQX_DRIVE_DISK);
  CHECK(drives[1].id == 0x01000000);
  CHECK(drives[1].region_count == 1);
  CHECK(RangesOf(drives[1], KVQX_REGION_NO_VOLUME) == std::vector{Range{0, blank.size()}});

  CHECK(drives[2].kind == KVQX_DRIVE_FLOPPY);
  CHECK(drives[2].id == 0x00050000);
  CHECK(RangesOf(drives[2], KVQX_REGION_VOLUME) == std::vector{Range{0, 1440 * base::kKiB}});
  CHECK(std::wstring{drives[2].regions->label} == L"BOOT");

  for (const Drive& drive : drives) {
    CHECK(dll.GetDriveRegionsCount(drive.id) == drive.region_count);
    for (int index = 0; const RegionRecord& listed : drive.all_regions) {
      RegionRecord* region = nullptr;
      REQUIRE(dll.GetRegionProparty(drive.id, index++, &region) == 1);
      CHECK(AreSame(*region, listed));
      CHECK((listed.kind == KVQX_REGION_UNUSABLE
                 ? AreSame(listed, {})
                 : std::wstring{listed.device_name} == drive.device_name));
    }
  }
}

TEST_CASE_FIXTURE(Computer, "a GPT disk shows its partitions, and its tables at both ends") {
  const Disk& disk = pc.AddDisk(
      {.style = Style::kGpt, .partitions = {{.size = kMiB}, {.size = kMiB, .gap = 20 * kMiB}}});
  const Drive drive = Find(disk);
  CHECK(drive.id == 0x00020000);
  CHECK(RangesOf(drive, KVQX_REGION_VOLUME) == disk.PartitionsSeenFromOutside());
  const std::vector<Range> rest = RangesOf(drive, KVQX_REGION_NO_VOLUME);
  REQUIRE(rest.size() == 3);
  CHECK(rest[0] == Range{0, kMiB});
  CHECK(rest[1] == Range{2 * kMiB, 20 * kMiB});
  CHECK(rest[2].offset + rest[2].length == disk.size());
}

TEST_CASE_FIXTURE(Computer, "any version: a volume's record") {
  const Disk& disk = pc.AddDisk(
      {.partitions = {{.format = Format::kNtfs, .active = true, .label = L"Data", .letter = L'P'},
                      {.format = Format::kFat16, .letter = kSystemLetter}}});
  // A list of any length counts, and a letter of either case.
  SetPagingFiles(L"Q:\\" + std::wstring(300, L'x') + L'\0' + L"\\??\\P:\\pagefile.sys" + L'\0');
  const Drive drive = Find(disk);
  SetPagingFiles(std::wstring{L"p:\\pagefile.sys"} + L'\0');
  CHECK(Find(disk).all_regions.at(drive.RegionAt(disk.volume(0).offset())).has_paging_file == 1);

  const RegionRecord& data = drive.all_regions.at(drive.RegionAt(disk.volume(0).offset()));
  CHECK(data.volume_path + std::wstring{L"\\"} == disk.volume(0).GuidPath());
  CHECK(std::wstring{data.label} == L"Data");
  CHECK(std::wstring{data.file_system} == L"NTFS");
  CHECK(data.drive_letter == L'P');
  CHECK(std::tuple{data.active, data.system_volume, data.has_paging_file} == std::tuple{2, 0, 1});

  const RegionRecord& boot = drive.all_regions.at(drive.RegionAt(disk.volume(1).offset()));
  CHECK(std::wstring{boot.file_system} == L"FAT");
  CHECK(std::tuple{boot.active, boot.system_volume, boot.has_paging_file} == std::tuple{0, 1, 0});
}

TEST_CASE_FIXTURE(Computer, "a drive's texts") {
  const Disk& disk = pc.AddDisk({});
  machine::DriveDescription& description = pc.Equipment<machine::Drives>().Describe(disk);
  const std::pair<const char*, std::wstring> serials[] = {{"42414443", L"ABCD"},
                                                          {"2020424120435", L"ABC"},
                                                          {"42414a", L"ABJ"},
                                                          {"  WD-WX12 34 ", L"WD-WX12 34"},
                                                          {"", L""}};
  for (const auto& [reported, shown] : serials) {
    description.serial = reported;
    CHECK(std::wstring{Find(disk).serial_number} == shown);
  }
  description = {.product = std::string(200, 'M'), .revision = "2.5"};
  CHECK(std::wstring{Find(disk).model} == std::wstring(127, L'M'));
  CHECK(std::wstring{Find(disk).revision} == L"2.5");
}

TEST_CASE_FIXTURE(Computer, "what is not there gives 0") {
  const Drive drive = Find(pc.AddVolume(Format::kRaw).disk());
  DriveRecord stale{};
  DriveRecord* record = nullptr;
  for (const int position : {-1, 1}) {
    record = &stale;
    CHECK(dll.GetDriveProparty(position, &record) == 0);
    CHECK(record == nullptr);
  }
  CHECK(dll.GetDriveProparty(0, nullptr) == 0);
  CHECK(dll.GetRegionProparty(drive.id, 0, nullptr) == 0);
  dll.FreeDriveProparty(nullptr);
  dll.FreeDriveProparty(&record);

  const uint32_t unknown_id = drive.id + 1;
  CHECK(dll.GetDriveRegionsCount(unknown_id) == 0);
  CHECK(dll.EraseDisk(unknown_id, 0, 0, nullptr) == 0);
  CHECK(dll.EraseFreespace(nullptr) == 0);
  for (const auto [id, index] :
       {Place{unknown_id, 1}, Place{drive.id, -1}, Place{drive.id, int(drive.region_count)}}) {
    RegionRecord stale{};
    RegionRecord* region = &stale;
    CHECK(dll.GetRegionProparty(id, index, &region) == 0);
    CHECK(region == nullptr);
    CHECK(dll.EraseRegion(id, index, 0, 0, nullptr) == 0);
    const FreespaceRequest request{id, index, 0, 1, 1, 1, 0, nullptr};
    CHECK(dll.EraseFreespace(&request) == 0);
  }
  REQUIRE(drive.regions->kind == KVQX_REGION_UNUSABLE);
  CHECK(dll.EraseRegion(drive.id, 0, 0, 0, nullptr) == 0);
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE_FIXTURE(Computer, "the list is kept until a refresh, which follows the disks") {
  Disk& leaving = pc.AddVolume(Format::kRaw).disk();
  pc.AddVolume(Format::kFat16);
  const std::vector<Drive> before = dll.Drives();
  const Disk& arriving = pc.AddDisk({.style = Style::kBlank});
  pc.RemoveDisk(leaving);
  CHECK(dll.Drives().at(0).id == before[0].id);

  dll.RefreshDrives();
  const std::vector<Drive> after = dll.Drives();
  REQUIRE(after.size() == 2);
  CHECK(AreSame<DriveRecord>(after[0], before[1]));
  CHECK(std::ranges::equal(after[0].all_regions, before[1].all_regions, AreSame<RegionRecord>));
  CHECK(after[1].number == arriving.number());
  CHECK(dll.GetDriveRegionsCount(before[0].id) == 0);
}

TEST_CASE_FIXTURE(Computer, "a refresh that cannot list the drives keeps the list, and says so") {
  pc.AddVolume(Format::kRaw);
  pc.AddVolume(Format::kFat16);
  const std::vector<Drive> before = dll.Drives();
  REQUIRE(before.size() == 2);
  CHECK(dll.RefreshDrives() == 1);

  std::atomic<bool> failing = false;
  const machine::Hook sets = machine::Intercept<decltype(SetupDiGetClassDevsW)>(
      L"setupapi.dll", "SetupDiGetClassDevsW", [&](auto original, auto... arguments) {
        if (failing.exchange(false)) return SetLastError(ERROR_OUTOFMEMORY), INVALID_HANDLE_VALUE;
        return original(arguments...);
      });
  failing = true;
  CHECK(dll.RefreshDrives() == 0);
  CHECK_FALSE(failing);
  const std::vector<Drive> kept = dll.Drives();
  REQUIRE(kept.size() == 2);
  for (size_t i = 0; i < kept.size(); ++i) CHECK(AreSame<DriveRecord>(kept[i], before[i]));
  CHECK(dll.RefreshDrives() == 1);
}

TEST_CASE("before start-up and after shut-down there are no drives") {
  machine::Machine pc;
  pc.AddDisk({.style = Style::kBlank});
  const LoadedLibrary dll{LoadedLibrary::kNotStarted};
  const auto check_no_drives = [&] {
    DriveRecord* drive = nullptr;
    RegionRecord* region = nullptr;
    const FreespaceRequest request{};
    CHECK(dll.RefreshDrives() == 0);
    CHECK(dll.GetDriveCount() == 0);
    CHECK(dll.GetDriveRegionsCount(0) == 0);
    CHECK(dll.GetDriveProparty(0, &drive) == 0);
    CHECK(dll.GetRegionProparty(0, 0, &region) == 0);
    CHECK(dll.EraseDisk(0, 0, 0, nullptr) == 0);
    CHECK(dll.EraseRegion(0, 0, 0, 0, nullptr) == 0);
    CHECK(dll.EraseFreespace(&request) == 0);
  };
  check_no_drives();
  CHECK(dll.InitUrm() == 1);
  CHECK(dll.InitUrm() == 1);
  CHECK(dll.GetDriveRegionsCount(0) == 1);
  CHECK(dll.DeinitUrm() == 1);
  CHECK(dll.InitUrm() == 1);
  check_no_drives();
}

TEST_CASE("any version: the library comes and goes, and leaves no thread and no handle") {
  machine::Machine pc;
  pc.AddVolume(Format::kFat16);
  pc.Equipment<machine::Drives>().AddFloppyDrive();
  std::vector<std::wstring> handles;
  const size_t threads = OtherThreads().size();
  for (int round = 0; round < 6; ++round) {
    {
      const LoadedLibrary dll{LoadedLibrary::kNotStarted};
      REQUIRE(dll.GetDriveCount() == 0);  // An exception has the runtime set up all that it has.
      REQUIRE(dll.InitUrm() == 1);
      REQUIRE(dll.EraseDisk(dll.Drives().at(0).id, 0, /*analyze_only=*/1, nullptr) == 1);
    }
    REQUIRE(GetModuleHandleW(L"kvqxurm.dll") == nullptr);
    REQUIRE(OtherThreads().size() == threads);
    if (round == 0) handles = OpenHandleTypes();
    REQUIRE(OpenHandleTypes() == handles);
  }
}

TEST_CASE("the system volume is the one that Windows runs from, whatever the environment says") {
  std::array<wchar_t, 8> saved{};
  const bool had_variable =
      GetEnvironmentVariableW(L"SYSTEMDRIVE", saved.data(), saved.size()) != 0;
  const base::ScopeExit restore{
      [&] { SetEnvironmentVariableW(L"SYSTEMDRIVE", had_variable ? saved.data() : nullptr); }};
  for (const wchar_t* variable : {L"Q:", L"", static_cast<const wchar_t*>(nullptr)}) {
    CAPTURE(std::wstring{variable != nullptr ? variable : L"(none)"});
    SetEnvironmentVariableW(L"SYSTEMDRIVE", variable);
    machine::Machine pc{machine::WindowsOfThisRun()};
    Computer::RunWindowsFrom(pc, L'S');
    const Volume& system = pc.AddVolume({.format = Format::kFat16, .letter = L'S'});
    const Volume& other = pc.AddVolume({.format = Format::kFat16, .letter = L'Q'});
    const LoadedLibrary dll;
    const std::vector<Drive> drives = dll.Drives();
    for (const Volume* volume : {&system, &other}) {
      const auto drive =
          std::ranges::find(drives, uint32_t(volume->disk().number()), &Drive::number);
      REQUIRE((drive != drives.end()));
      const RegionRecord& region = drive->all_regions.at(drive->RegionAt(volume->offset()));
      CHECK(region.system_volume == (volume == &system));
    }
  }
}

// This program's own copy of the library, whose model can be reached.
TEST_CASE(
    "a selection never strays to another volume or drive, and a refresh frees what has gone") {
  machine::Machine pc;
  pc.AddDisk({.partitions = {{.size = kMiB}, {.size = kMiB}}});
  pc.AddVolume(Format::kRaw);
  REQUIRE(InitUrm() == 1);
  CHECK(basement::CCommuncation::Instance().Ask(1, L"Again?") == 1);

  const storage::DriveSelection drives = GetDriveList();
  CHECK(GetDriveList(DriveListing::kRefresh) == drives);
  constexpr uint32_t kId = 0x00010000;
  REQUIRE(CTBEngineWrapper{kId, 1}.HasVolume());
  storage::CVolume* const volume = std::exchange(drives[0]->regions[1]->volume, nullptr);
  CHECK(CTBEngineWrapper{kId, 1}.selection() == CTBEngineWrapper::Selection::kRegion);
  CHECK(std::wstring{DescribeRegion(kId, 1)->volume_path}.empty());
  drives[0]->regions[1]->volume = volume;

  drives[1]->disk_number = 256;
  CHECK(GetDriveRegionsCount(kId) == 0);

  // What has gone from the machine is freed.
  const std::weak_ptr<storage::CVolume> gone = drives[1]->volumes.at(0);
  pc.RemoveDisk(*pc.disks().at(1));
  RefreshDrives();
  CHECK(GetDriveList().size() == 1);
  CHECK(gone.expired());
  DeinitUrm();
}

TEST_CASE("the same as XP and Windows 2000") {
  CHECK(PassesAs(Windows::kXp, L"any version:*"));
  CHECK(PassesAs(Windows::k2000, L"any version: the records agree*,any version: the library*"));
}

}  // namespace
}  // namespace test
