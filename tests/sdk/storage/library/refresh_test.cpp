// How the model follows the machine.
#include "tests/machine/hardware/plug_and_play.h"
#include "tests/sdk/storage/library/fixture.h"

#include <setupapi.h>

namespace storage {
namespace {

using machine::Disk;

// The address of every object of the model.
std::vector<const void*> Objects() {
  std::vector<const void*> objects;
  for (const auto& drive : GetStorageMember().drives) {
    objects.push_back(drive.get());
    for (const auto& region : drive->regions) objects.push_back(region.get());
  }
  for (const auto& volume : GetStorageMember().volumes) objects.push_back(volume.get());
  return objects;
}

void SetPartition(Disk& disk, size_t index, uint64_t start, uint64_t length) {
  machine::PartitionTable table = disk.table();
  PARTITION_INFORMATION_EX& entry = table.entries.at(index);
  entry.StartingOffset.QuadPart = start;
  entry.PartitionLength.QuadPart = length;
  entry.RewritePartition = TRUE;
  entry.Mbr.PartitionType = length != 0 ? PARTITION_IFS : PARTITION_ENTRY_UNUSED;
  entry.Mbr.HiddenSectors = start / disk.sector_size();
  disk.SetTable(table);
}

TEST_CASE_FIXTURE(Computer, "a refresh keeps every object of an unchanged machine up to date") {
  Disk& disk = pc.AddDisk({.partitions = {{.format = Format::kFat16}, {.logical = true}}});
  pc.AddDisk({.style = Style::kGpt, .partitions = {{}, {}}});
  hardware.AddFloppyDrive().Insert(Format::kFat12);
  hardware.AddCdDrive();
  Drives();
  const std::vector<const void*> before = Objects();
  disk.volume(0).SetLetter(L'Q');
  hardware.Describe(disk).serial = "another";

  Drives();

  CHECK(Objects() == before);
  CHECK(library.FindVolumeByLetter(L'Q') == library.FindRegionByOffset(0, kMiB)->volume);
  CHECK(library.FindDriveByNumber(0)->serial_number.str() == L"another");
  CheckLinks();
}

TEST_CASE_FIXTURE(Computer, "what has vanished lives on, cut off, until the garbage is collected") {
  Disk& changing = pc.AddDisk({.partitions = {{.size = kMiB}, {.size = kMiB}}});
  Disk& leaving = pc.AddVolume(Format::kRaw).disk();
  const CDrive* gone_drive = Drives().at(1).get();
  const CVolume* kept = ListedVolumes().at(0).get();
  const CRegion* gone_region = ListedVolumes().at(1)->extents.at(0);
  const std::weak_ptr<CVolume> gone_volumes[] = {ListedVolumes()[1], ListedVolumes().at(2)};

  SetPartition(changing, 1, 0, 0);
  pc.AddDisk({.style = Style::kGpt, .partitions = {{}}});
  pc.RemoveDisk(leaving);
  const DriveList& drives = Drives();

  REQUIRE(drives.size() == 2);
  CHECK(drives[1]->kind == DriveKind::kBasicGpt);
  REQUIRE(ListedVolumes().size() == 2);
  CHECK(ListedVolumes()[0].get() == kept);
  CheckLinks();
  CHECK(gone_drive->volumes.empty());
  CHECK(gone_region->volume == nullptr);
  for (const auto& volume : gone_volumes) {
    REQUIRE_FALSE(volume.expired());
    CHECK(volume.lock()->extents.empty());
  }

  library.CollectGarbage();
  for (const auto& volume : gone_volumes) CHECK(volume.expired());
}

TEST_CASE_FIXTURE(Computer, "a drive stays while its media come and go") {
  machine::MediaDrive& cd = hardware.AddCdDrive();
  cd.Insert(Format::kRaw);
  const CDrive* drive = Drives().at(0).get();
  const CVolume* medium = drive->volumes.at(0).get();

  cd.Eject();
  CHECK(Drives().at(0).get() == drive);
  CHECK(ListedVolumes().at(0).get() != medium);
  CHECK(ListedVolumes()[0]->state == VolumeState::kNoMedia);
  CheckLinks();

  cd.Insert(Format::kRaw);
  CVolume* found = nullptr;
  CHECK(RefreshStorageModel(library, &found, drive) == STATUS_SUCCESS);
  library.CollectGarbage();
  CHECK(found == drive->volumes.at(0).get());
  CHECK(found->Size() == 16 * kMiB);
  CheckLinks();
}

TEST_CASE_FIXTURE(Computer, "a new partition is found by its drive and roughly its size") {
  constexpr uint64_t kWanted = 9800 * uint64_t{kMiB};
  Disk& disk = pc.AddDisk({.size = 40 * base::kGiB});
  Disk& other = pc.AddDisk({.size = 40 * base::kGiB});
  const CDrive* drive = Drives().at(0).get();
  CVolume* found = nullptr;

  SetPartition(disk, 0, kMiB, kWanted + 101 * kMiB);
  SetPartition(other, 0, kMiB, kWanted);
  RefreshStorageModel(library, &found, drive, kWanted);
  CHECK(found == nullptr);

  SetPartition(disk, 1, 20 * base::kGiB, kWanted + 100 * kMiB);
  RefreshStorageModel(library, &found, drive, kWanted);
  CHECK(found == drive->volumes.at(1).get());

  RefreshStorageModel(library, &found, drive, kWanted);
  CHECK(found == nullptr);
}

TEST_CASE_FIXTURE(Computer,
                  "a cancelled enumeration stops, and a cancelled refresh changes nothing") {
  for (int i = 0; i < 3; ++i) pc.AddVolume(Format::kRaw);
  hardware.AddFloppyDrive();
  const auto cancel_at = [&](const Disk* disk) {
    pc.faults().Before({Op::kControl, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, disk->name(), 1}, [](auto&) {
      basement::CCommuncation::Instance().Cancel();
      return STATUS_SUCCESS;
    });
  };
  cancel_at(pc.disks()[1]);
  CHECK(Drives().size() == 1);
  CHECK(LastError() == STATUS_REQUEST_ABORTED);

  REQUIRE(Drives().size() == 4);
  const std::vector<const void*> before = Objects();
  for (const Disk* disk : pc.disks()) {
    cancel_at(disk);
    CHECK(library.Refresh() == STATUS_SUCCESS);
    CHECK(Objects() == before);
    CHECK_FALSE(ListedVolumes().back()->guid_path.IsEmpty());
  }
}

TEST_CASE_FIXTURE(Computer, "a listing that fails changes nothing, and says so") {
  pc.AddVolume(Format::kRaw);
  pc.AddVolume(Format::kFat16);
  hardware.AddFloppyDrive();
  REQUIRE(Drives().size() == 3);
  const std::vector<const void*> before = Objects();

  // Of a class of devices, or of one disk, which has just been unplugged.
  const HDEVINFO kNoSet = INVALID_HANDLE_VALUE;
  std::atomic<int> failures = 0;
  const machine::Hook sets = machine::Intercept<decltype(SetupDiGetClassDevsW)>(
      L"setupapi.dll", "SetupDiGetClassDevsW", [&](auto original, auto... arguments) {
        if (failures > 0 && --failures == 0) return SetLastError(ERROR_OUTOFMEMORY), kNoSet;
        return original(arguments...);
      });
  std::atomic<bool> unplugged = false;
  const machine::Hook details = machine::Intercept<decltype(SetupDiGetDeviceInterfaceDetailW)>(
      L"setupapi.dll", "SetupDiGetDeviceInterfaceDetailW", [&](auto original, auto... arguments) {
        if (unplugged.exchange(false)) return SetLastError(ERROR_NO_SUCH_DEVINST), FALSE;
        return original(arguments...);
      });
  const std::function<void()> faults[] = {[&] { failures = 1; }, [&] { failures = 2; },
                                          [&] { failures = 5; }, [&] { unplugged = true; }};
  for (const auto& fault : faults) {
    basement::CErrorInformation::Instance().Reset();
    fault();
    CHECK(library.Refresh() == STATUS_SUCCESS);
    CHECK(Objects() == before);
    CHECK(LastError() == STATUS_UNSUCCESSFUL);
    CheckLinks();
  }
  CHECK(failures == 0);
}

TEST_CASE_FIXTURE(Computer, "a rescan has the adapters and disks re-enumerated") {
  pc.AddVolume(Format::kRaw);
  hardware.AddCdDrive();
  auto& reenumerated = pc.Equipment<machine::PlugAndPlay>().reenumerated;

  CHECK(library.Rescan());
  CHECK(library.RescanAllDevices() == STATUS_SUCCESS);

  REQUIRE(reenumerated.size() == 3);
  CHECK(reenumerated[0].starts_with(L"PCI"));
  CHECK(reenumerated[1].starts_with(L"SCSI\\DISK"));
  CHECK(reenumerated[2].empty());
  CHECK(GetStorageMember().drives.size() == 2);
}

// Lays one volume over the first 2 MiB of each dynamic disk's partition, while its service runs.
struct SpanningHandler : CDynamicDiskHandler {
  bool Refresh(DriveList& drives, VolumeList& volumes) override {
    if (!running) return false;
    const auto volume = volumes.emplace_back(std::make_shared<CVolume>());
    for (const auto& drive : drives) {
      if (drive->kind != DriveKind::kDynamic || !finds_disks) continue;
      drive->DeleteRegion(*drive->volumes.at(0)->extents.at(0));
      volume->AddExtent(drive->AddRegion(kMiB, 2 * kMiB, RegionFlag::kDynamicExtent));
    }
    return true;
  }
  NTSTATUS GetDiskStatus(CDrive* drive) override {
    drive->flags.Set(status);
    return STATUS_SUCCESS;
  }

  bool running = true;
  bool finds_disks = true;
  DriveFlags status = DriveFlag::kForeign;

  static constexpr NTSTATUS kNo = STATUS_NOT_IMPLEMENTED;
  NTSTATUS ConvertToDynamic(CDrive*) override { return kNo; }
  NTSTATUS ConvertToBasic(CDrive*) override { return kNo; }
  NTSTATUS SetReadOnly(CDrive*) override { return kNo; }
  NTSTATUS ClearReadOnly(CDrive*) override { return kNo; }
  NTSTATUS SetOnline(CDrive*) override { return kNo; }
  NTSTATUS ImportForeignDisks(const DriveSelection&) override { return kNo; }
  NTSTATUS CreateSimpleVolume(CDrive*, uint64_t) override { return kNo; }
  NTSTATUS CreateStripedVolume(const DriveSelection&, uint64_t) override { return kNo; }
  NTSTATUS CreateMirroredVolume(CDrive*, CDrive*, uint64_t) override { return kNo; }
  NTSTATUS CreateSpannedVolume(const SpannedDiskList&, uint64_t) override { return kNo; }
  NTSTATUS CreateRaid5Volume(const DriveSelection&, uint64_t, uint64_t) override { return kNo; }
  NTSTATUS AddMirror(CVolume*, CDrive*) override { return kNo; }
  NTSTATUS RemoveMirror(CVolume*, CDrive*) override { return kNo; }
  NTSTATUS BreakMirror(CVolume*, CDrive*, wchar_t) override { return kNo; }
  NTSTATUS DeleteVolume(CVolume*) override { return kNo; }
  NTSTATUS ResizeVolume(CVolume*, int64_t, const SpannedDiskList*) override { return kNo; }
  NTSTATUS Reactivate(CDrive*) override { return kNo; }
  NTSTATUS VolumeClientOnlyOperation(CVolume*) override { return kNo; }
  NTSTATUS AssignDriveLetter(CVolume*, wchar_t) override { return kNo; }
  NTSTATUS RemoveMissingDisk(CDrive*) override { return kNo; }
};

TEST_CASE_FIXTURE(Computer, "a volume over several disks stays while disks join and leave") {
  const machine::DiskPlan plan{.partitions = {{.size = 8 * kMiB, .mbr_type = PARTITION_LDM}}};
  Disk& first = pc.AddDisk(plan);
  pc.AddDisk(plan);
  CHECK(library.GetVolumes(false, {}).empty());

  auto& handler = CStorageLib::CSMember::Instance().dynamic_disk_handler;
  handler = std::make_unique<SpanningHandler>();
  const CVolume* volume = library.GetVolumes(true, {}).at(0).get();
  CHECK(library.FindDriveByNumber(0)->flags.Has(DriveFlag::kForeign));
  CHECK(volume->Size() == 4 * kMiB);

  pc.AddDisk(plan);
  CHECK(library.GetVolumes(true, {}).size() == 1);
  CHECK(volume->Size() == 6 * kMiB);
  CheckLinks();

  pc.RemoveDisk(first);
  CHECK(library.GetVolumes(true, {}).at(0).get() == volume);
  CHECK(volume->Size() == 4 * kMiB);
  CheckLinks();

  static_cast<SpanningHandler&>(*handler).running = false;
  CHECK(library.GetVolumes(true, {}).size() == 2);
  CheckLinks();
}

TEST_CASE_FIXTURE(Computer, "a dynamic disk has free space only where its service says so") {
  const machine::PartitionPlan partition{
      .size = 8 * kMiB, .gap = 20 * kMiB, .mbr_type = PARTITION_LDM};
  pc.AddDisk({.partitions = {partition}, .size = 100 * kMiB});
  const auto offers = [&](RegionFlag flag) { return HasRegionOf(*Drives().at(0), flag); };
  CHECK_FALSE(offers(RegionFlag::kUnallocated));

  auto& installed = CStorageLib::CSMember::Instance().dynamic_disk_handler;
  installed = std::make_unique<SpanningHandler>();
  auto& handler = static_cast<SpanningHandler&>(*installed);
  for (const DriveFlag status : {DriveFlag::kForeign, DriveFlag::kOffline, DriveFlag::kOnline}) {
    handler.status = status;
    CHECK(offers(RegionFlag::kUnallocated) == (status == DriveFlag::kOnline));
  }
  handler.finds_disks = false;
  CHECK_FALSE(offers(RegionFlag::kUnallocated));
  handler.running = false;
  CHECK_FALSE(offers(RegionFlag::kUnallocated));
  CHECK_FALSE(offers(RegionFlag::kDynamicArea));

  pc.AddDisk({.style = Style::kGpt, .partitions = {{.size = kMiB, .gpt_type = kLdmDataPartition}}});
  CHECK(Drives().at(1)->volumes.at(0)->GetFirstExtentFlags().Has(RegionFlag::kGap));
}

TEST_CASE_FIXTURE(Computer,
                  "with a handler a disk that does not open stays, under its own number") {
  pc.AddDisk({.style = Style::kBlank});
  pc.faults().Fail({.op = Op::kOpen, .name = pc.AddDisk({}).name()});
  CStorageLib::CSMember::Instance().dynamic_disk_handler = std::make_unique<SpanningHandler>();

  const DriveList& drives = Drives();

  REQUIRE(drives.size() == 2);
  CHECK(drives[0]->disk_number != drives[1]->disk_number);
}

}  // namespace
}  // namespace storage
