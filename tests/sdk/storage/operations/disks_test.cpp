// Initialising, booting, clearing and filling.
#include "sdk/storage/library/operations/boot_record.h"
#include "tests/sdk/storage/operations/fixture.h"

namespace storage {
namespace {

using machine::Disk;
using machine::Secret;

constexpr machine::PartitionPlan kFat{.format = Format::kFat16};
constexpr machine::PartitionPlan kLogicalFat{.format = Format::kFat16, .logical = true};
constexpr uint64_t kEnd = 64 * base::kKiB;

uint32_t WordAt(const Disk& disk, uint64_t offset) {
  return base::ByteReader{disk.ReadImage(offset, 4)}.Read<uint32_t>();
}

TEST_CASE_FIXTURE(Workshop, "any version: a basic disk starts with boot code and a signature") {
  Disk& disk = AddDisk({.style = Style::kBlank});
  CDrive& drive = DriveOf(disk);

  REQUIRE(library.InitializeBasicDisk(&drive) == STATUS_SUCCESS);
  CHECK(drive.kind == DriveKind::kBasicMbr);
  CHECK(WordAt(disk, 0) != 0);
  CHECK(drive.mbr_signature != 0);
  CHECK(WordAt(disk, 440) == drive.mbr_signature);
  CHECK(disk.RunTool({"sfdisk", "--dump", "{}"}));

  disk.write_protected = true;
  CHECK(library.InitializeBasicDisk(&drive) == STATUS_MEDIA_WRITE_PROTECTED);
}

TEST_CASE_FIXTURE(Workshop, "any version: a GPT disk starts with its reserved partition") {
  for (const auto& [size, reserved] :
       {std::pair{16 * base::kGiB, 128 * kMiB}, {20 * base::kGiB, 32 * kMiB}}) {
    Disk& disk = AddDisk({.partitions = {kFat}, .size = size});
    const NTSTATUS status = library.InitializeGptDisk(&DriveOf(disk));
    if (!pc.version().AtLeast(machine::Windows::kServer2003)) {
      CHECK(status == STATUS_INVALID_PARAMETER);
      CHECK(disk.volume(0).format() == Format::kFat16);
      continue;
    }
    CHECK(status == STATUS_SUCCESS);
    CHECK(disk.PartitionsSeenFromOutside() == Ranges{{34 * 512, reserved}});
    CHECK(disk.IsConsistent());
    CHECK(test::ToHex(base::ByteSpan{disk.table().gpt.DiskId.Data4}.last(3)) == "4b2656");
  }
}

TEST_CASE_FIXTURE(Workshop, "a GPT that could not be written is a failure") {
  CDrive& drive = DriveOf(AddDisk({.style = Style::kGpt, .size = 256 * kMiB}));
  for (const ULONG code : {IOCTL_DISK_CREATE_DISK, IOCTL_DISK_SET_DRIVE_LAYOUT_EX}) {
    pc.faults().Fail({Op::kControl, code});
    CHECK(library.InitializeGptDisk(&drive) == STATUS_IO_DEVICE_ERROR);
    pc.faults().Clear();
  }
}

TEST_CASE_FIXTURE(Workshop,
                  "boot code is added only where there is none, and changes nothing else") {
  Disk& disk = AddDisk({.partitions = {kFat}});
  const uint64_t rest = disk.Digest({440});
  REQUIRE(WordAt(disk, 0) == 0);
  REQUIRE(WordAt(disk, 440) != 0);

  CHECK(WriteBootRecordIfMissing(library, DriveOf(disk).name) == STATUS_SUCCESS);
  CHECK(WordAt(disk, 0) != 0);
  CHECK(disk.Digest({440}) == rest);

  disk.WriteImage(0, test::AsBytes("mine"));
  const uint64_t all = disk.Digest();
  CHECK(WriteBootRecordIfMissing(library, DriveOf(disk).name) == STATUS_SUCCESS);
  CHECK(disk.Digest() == all);
}

TEST_CASE_FIXTURE(Workshop, "a computer boots from the partition that was made active") {
  Disk& disk = AddDisk({.partitions = {{.size = 4 * kMiB, .active = true}, {.size = 4 * kMiB}}});
  // Ends the emulator with the partition's start in MiB, as its own entry at DS:SI tells it, plus a
  // number that is the sector's own: mov al, [si+9]; shr al, 3; add al, n; out 0xF4, al
  for (const uint8_t index : {0, 1}) {
    disk.volume(index).WriteImage(
        0, base::Bytes{0x8A, 0x44, 9, 0xC0, 0xE8, 3, 0x04, uint8_t(20 + 20 * index), 0xE6, 0xF4});
    disk.volume(index).WriteImage(510, base::Bytes{0x55, 0xAA});
  }

  CVolume& second = VolumeOf(disk.volume(1));
  REQUIRE(library.SetPartitionActive(&second, true) == STATUS_SUCCESS);
  CHECK(second.flags.Has(VolumeFlag::kActive));
  const machine::ToolResult boot =
      disk.RunTool({"bash", "-c",
                    "timeout 120 qemu-system-i386 -nodefaults -display none -no-reboot -m 16"
                    " -device isa-debug-exit,iobase=0xf4 -drive format=raw,file=\"$0\"",
                    "{}"});
  INFO(boot);
  CHECK(boot.exit_code == (40 + 5) * 2 + 1);

  CHECK(library.SetPartitionActive(&second, false) == STATUS_SUCCESS);
  CHECK_FALSE(disk.volume(0).partition().Mbr.BootIndicator);
  CHECK_FALSE(disk.volume(1).partition().Mbr.BootIndicator);
}

// Otherwise one thread's table could be written over another's, or to the other's disk.
TEST_CASE_FIXTURE(Workshop, "tables are read and written back under the model lock") {
  struct Watched : CStorageLib {
    bool LockModel() override { return ++depth, CStorageLib::LockModel(); }
    bool UnlockModel() override { return --depth, CStorageLib::UnlockModel(); }
    int depth = 0;
  } watched;
  const Disk& disk = AddDisk({.partitions = {{}}});
  CDrive& drive = DriveOf(disk);
  CVolume& volume = VolumeOf(disk.volume(0));
  int unguarded = 0;
  for (const ULONG code : {IOCTL_DISK_GET_DRIVE_LAYOUT_EX, IOCTL_DISK_SET_DRIVE_LAYOUT_EX}) {
    pc.faults().Before({Op::kControl, code}, [&](auto&) {
      unguarded += watched.depth == 0;
      return STATUS_SUCCESS;
    });
  }

  CHECK(watched.SetPartitionActive(&volume, true) == STATUS_SUCCESS);
  CHECK(watched.InitializeBasicDisk(&drive) == STATUS_SUCCESS);
  CHECK(unguarded == 0);
}

TEST_CASE_FIXTURE(Workshop, "any version: a cleared drive is empty, and its volumes are gone") {
  Disk& disk = AddDisk({.partitions = {kFat, kLogicalFat}});
  Ranges places;
  for (machine::Volume* volume : disk.volumes()) {
    volume->PlantInImage({volume->size() - 2 * kEnd});
    places.push_back({volume->offset(), volume->size()});
  }
  CDrive& drive = DriveOf(disk);
  NTSTATUS expected = STATUS_SUCCESS;
  SUBCASE("sound") {}
  SUBCASE("with a bad sector in a gap") {
    disk.AddBadSectors({places[1].offset - kMiB, 512});
    disk.AddBadSectors({places[1].offset - 512, 512});
    expected = STATUS_DEVICE_DATA_ERROR;
  }

  CHECK(library.ClearDrive(&drive, true) == expected);

  CHECK(disk.PartitionsSeenFromOutside().empty());
  CHECK(drive.kind == DriveKind::kBasicMbr);
  CHECK(drive.regions.size() == 1);
  CHECK(ListedVolumes().empty());
  CHECK(library.GetDeviceClassMask() == DeviceClass::kAll);
  for (const auto& [start, size] : places) {
    CHECK(disk.IsFilledWith(0, {start, kEnd}));
    CHECK(disk.IsFilledWith(0, {start + size - kEnd, kEnd}));
    CHECK_FALSE(disk.IsFilledWith(0, {start + size - kEnd - 512, 512}));
  }
}

// Nothing goes before the drive is open for writing.
TEST_CASE_FIXTURE(Workshop, "a drive that cannot be opened for clearing keeps its letters") {
  Disk& disk = AddDisk({.partitions = {kFat, kLogicalFat}});
  std::vector<wchar_t> letters;
  for (const machine::Volume* volume : disk.volumes()) letters.push_back(volume->letter());
  REQUIRE(std::ranges::find(letters, L'\0') == letters.end());
  CDrive& drive = DriveOf(disk);
  const uint64_t before = disk.Digest();
  pc.faults().Fail({.op = Op::kOpen, .name = disk.name()}, STATUS_ACCESS_DENIED);

  CHECK_FALSE(NT_SUCCESS(library.ClearDrive(&drive, false)));
  pc.faults().Clear();
  CHECK(disk.Digest() == before);
  for (size_t index = 0; index < letters.size(); ++index) {
    CHECK(disk.volume(index).letter() == letters[index]);
  }
}

TEST_CASE_FIXTURE(Workshop, "a cleared GPT disk loses all of its hidden partitions") {
  Disk& disk =
      AddDisk({.style = Style::kGpt,
               .partitions = {{.format = Format::kFat16, .gpt_type = kEfiSystemPartition}, kFat},
               .size = 256 * kMiB});
  const Secret secret = disk.volume(0).PlantInFile(L"loader", kMiB);

  CHECK(library.ClearDrive(&DriveOf(disk), false) == STATUS_SUCCESS);
  CHECK_FALSE(disk.ImageHolds(secret));
  CHECK(disk.PartitionsSeenFromOutside() == Ranges{{34 * 512, 128 * kMiB}});
}

TEST_CASE_FIXTURE(Workshop, "a superfloppy is cleared at both ends, and stays one") {
  Disk& disk = AddDisk({.style = Style::kWhole, .partitions = {kFat}});
  disk.PlantInImage({disk.size() - kEnd});
  NTSTATUS expected = STATUS_SUCCESS;
  SUBCASE("sound") {}
  SUBCASE("the first write fails") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 1}, expected = STATUS_IO_DEVICE_ERROR);
  }

  CHECK(library.ClearDrive(&DriveOf(disk), true) == expected);
  CHECK(disk.IsFilledWith(0, {0, kEnd}) == NT_SUCCESS(expected));
  CHECK(disk.IsFilledWith(0, {disk.size() - kEnd}));
  CHECK(disk.volumes().size() == 1);
}

// Before XP its lock comes without a dismount, which must then follow, or the file system would
// write back what it read before.
TEST_CASE_FIXTURE(Workshop,
                  "any version: a superfloppy that keeps its file system is a failure" *
                      doctest::skip(machine::WindowsOfThisRun() != machine::Windows::k2000)) {
  Disk& disk = AddDisk({.style = Style::kWhole, .partitions = {kFat}});
  pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME});
  CHECK_FALSE(NT_SUCCESS(library.ClearDrive(&DriveOf(disk), true)));
  CHECK_FALSE(disk.volume(0).IsLocked());
}

// Written while it is mounted, a volume's file system could write back what it read before. From
// XP on the lock comes with a dismount, which also takes the volume from the programs that use it;
// before, the dismount follows the writes.
TEST_CASE_FIXTURE(Workshop, "any version: a volume that keeps its file system is not filled") {
  Disk& disk = AddDisk({.partitions = {kFat}});
  machine::Volume& volume = disk.volume(0);
  CVolume& model = VolumeOf(volume);
  const bool is_before_xp = machine::WindowsOfThisRun() == machine::Windows::k2000;
  SUBCASE("in use") { volume.in_use = true; }
  SUBCASE("it stays mounted") { pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME}); }
  const uint64_t before = disk.Digest();
  const wchar_t letter = volume.letter();
  REQUIRE(letter != 0);
  const NTSTATUS status = library.FillDiskSectors(nullptr, &model, nullptr, 0xE7);
  if (volume.in_use && !is_before_xp) {
    CHECK(status == STATUS_SUCCESS);
  } else {
    CHECK_FALSE(NT_SUCCESS(status));
    // Nor does a fill that cannot begin take the volume's letter.
    if (volume.in_use || !is_before_xp) CHECK(disk.Digest() == before);
    if (volume.in_use || !is_before_xp) CHECK(volume.letter() == letter);
  }
  CHECK_FALSE(volume.IsLocked());
}

TEST_CASE_FIXTURE(Workshop, "any version: a fill covers its target and nothing else") {
  Disk& disk = AddDisk(
      {.partitions = {
           kFat, {.format = Format::kFat16, .gap = 2 * kMiB + 512, .logical = true}, kLogicalFat}});
  const machine::Volume& first = disk.volume(0);
  CDrive& drive = DriveOf(disk);
  CDrive* whole = nullptr;
  CVolume* volume = nullptr;
  CRegion* region = nullptr;
  ByteRange range = RangeAt(first.offset(), first.size());
  SUBCASE("a drive") { whole = &drive, range = {0, disk.size()}; }
  SUBCASE("a volume") { volume = &VolumeOf(first); }
  SUBCASE("a simple dynamic volume") {
    volume = &VolumeOf(first);
    volume->flags = VolumeFlag::kDynamic;
  }
  SUBCASE("a partition") { region = &RegionAt(drive, first.offset()); }
  SUBCASE("free space") { region = &RegionAt(drive, range.end), range = region->range(); }
  SUBCASE("the second extent of a volume") {
    region = &RegionAt(drive, disk.volume(2).offset()), range = region->range();
    const auto own = region->volume->shared_from_this();
    own->extents.insert(own->extents.begin(), &RegionAt(drive, first.offset()));
    own->name = first.name();
    disk.volume(2).Reformat(Format::kRaw);
  }
  const auto outside = [&] {
    return std::pair{disk.Digest({0, range.start}), disk.Digest({range.end})};
  };
  const auto before = outside();

  CHECK(library.FillDiskSectors(whole, volume, region, 0xE7) == STATUS_SUCCESS);
  CHECK(disk.IsFilledWith(0xE7, {range.start, range.length()}));
  CHECK(outside() == before);
}

TEST_CASE_FIXTURE(Workshop,
                  "free space that has been partitioned since the model was read is kept") {
  // Free space behind a partition, and the one region of an empty disk, which stands for the disk.
  for (const bool empty : {false, true}) {
    CAPTURE(empty);
    Disk& disk =
        empty ? AddDisk({.size = 32 * kMiB}) : AddDisk({.partitions = {kFat}, .size = 32 * kMiB});
    CRegion& free =
        RegionAt(DriveOf(disk), empty ? 0 : disk.volume(0).offset() + disk.volume(0).size());
    REQUIRE(free.flags.Has(RegionFlag::kUnallocated));
    machine::PartitionTable table = disk.table();
    PARTITION_INFORMATION_EX& entry = table.entries.at(empty ? 0 : 1);
    entry.StartingOffset.QuadPart = free.start + kMiB;
    entry.PartitionLength.QuadPart = 4 * kMiB;
    entry.Mbr.PartitionType = PARTITION_IFS;
    entry.Mbr.HiddenSectors = entry.StartingOffset.QuadPart / disk.sector_size();
    entry.RewritePartition = TRUE;
    disk.SetTable(table);
    const uint64_t before = disk.Digest();

    CHECK(library.FillDiskSectors(nullptr, nullptr, &free, 0xE7) == STATUS_UNSUCCESSFUL);
    CHECK(LastCode() == StorageError::kInvalidLayout);
    CHECK(disk.Digest() == before);
    pc.RemoveDisk(disk);
  }
}

TEST_CASE_FIXTURE(Workshop, "a fill ends at a failed write and at the user's wish") {
  Disk& disk = AddDisk({});
  CDrive& drive = DriveOf(disk);
  NTSTATUS expected = STATUS_REQUEST_ABORTED;
  SUBCASE("a failure") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 5}, expected = STATUS_CRC_ERROR);
  }
  SUBCASE("a cancellation") {
    pc.faults().Before({.op = Op::kWrite, .nth = 4}, [&](auto&) {
      Cancel();
      pauses.skipped += 1001;
      return STATUS_SUCCESS;
    });
  }

  CHECK(library.FillDiskSectors(nullptr, nullptr, &RegionAt(drive, 0), 1) == expected);
  CHECK(disk.IsFilledWith(1, {0, kMiB}));
  CHECK(disk.IsFilledWith(0, {kMiB}));
  CHECK_FALSE(basement::IsCancelled());
  CHECK(library.FillDiskSectors(nullptr, nullptr, nullptr, 1) == STATUS_INVALID_PARAMETER);
}

TEST_CASE_FIXTURE(Workshop, "the signatures are those of the disks with partitions") {
  const Disk& first = AddDisk({.partitions = {{}}});
  AddDisk({});
  const Disk& large_sectors = AddDisk({.partitions = {{}}, .sector_size = 4096});
  std::vector<uint32_t> signatures{7};

  CHECK(library.GetDiskSignatures(&signatures) == STATUS_SUCCESS);
  CHECK(signatures == std::vector{WordAt(first, 440), WordAt(large_sectors, 440)});
}

}  // namespace
}  // namespace storage
