// What the storage object finds on a machine.
#include <array>
#include <random>

#include "base/event.h"
#include "tests/machine/hardware/plug_and_play.h"
#include "tests/machine/random_plan.h"
#include "tests/sdk/storage/library/fixture.h"

#include <setupapi.h>

namespace storage {
namespace {

using enum RegionFlag;
using machine::Disk;
using machine::DiskPlan;
using machine::Windows;

// Extended partitions count as well, because the list read from outside the system, with which
// this is compared in number, has them too.
std::vector<uint64_t> PartitionStarts(const CDrive& drive) {
  std::vector<uint64_t> starts;
  for (const auto& region : drive.regions) {
    if (region->flags.Has(kPartition | kExtended)) starts.push_back(region->start);
  }
  return starts;
}

// Compares the model with a reading of the disk's image that does not go through the library.
// Equal numbers together with a match for each partition seen show that none is missing and none
// is made up. The first and last region must also reach from byte 0 to the end of the disk.
void CheckAgainstOutside(const CDrive& drive, const Disk& disk) {
  CHECK(drive.capacity == disk.size());
  CHECK(drive.sector_count == disk.size() / disk.sector_size());
  const std::vector<machine::Range> seen = disk.PartitionsSeenFromOutside();
  CHECK(PartitionStarts(drive).size() == seen.size());
  for (const machine::Range& partition : seen) {
    CHECK(std::ranges::any_of(drive.regions, [&](const auto& region) {
      return region->flags.Has(kPartition | kExtended) &&
             region->range() == RangeAt(partition.offset, partition.length);
    }));
  }
  CHECK(drive.regions.front()->start == 0);
  CHECK(drive.regions.back()->end() == disk.size());
}

// The words before the colon matter: the case that repeats tests as older systems picks them by
// this prefix, so a new name without it would drop the test there.
TEST_CASE_FIXTURE(Computer, "any version: disks are divided as sfdisk sees them") {
  // A blank disk, one with free space before, inside and behind its extended partition, and one
  // with sectors of 4096 bytes.
  std::vector<DiskPlan> plans = {
      {.style = Style::kBlank},
      {.partitions = {{.size = kMiB},
                      {.size = 2 * kMiB, .gap = 20 * kMiB, .logical = true},
                      {.size = kMiB, .gap = 3 * kMiB, .logical = true},
                      {.size = kMiB, .gap = 9 * kMiB}},
       .extended_tail = 10 * kMiB},
      {.partitions = {{.size = kMiB}}, .sector_size = 4096}};
  // Runs parallel to the plans by index, so each plan added below needs its kind added as well.
  std::vector kinds = {DriveKind::kUninitialized, DriveKind::kBasicMbr, DriveKind::kBasicMbr};
  // Windows 2000 does not know GPT disks, so that plan joins only from XP on.
  if (pc.version().AtLeast(Windows::kXp)) {
    plans.push_back({.style = Style::kGpt, .partitions = {{.size = kMiB}, {.gap = 9 * kMiB}}});
    kinds.push_back(DriveKind::kBasicGpt);
  }
  for (const DiskPlan& plan : plans) pc.AddDisk(plan);

  const DriveList& drives = Drives();

  REQUIRE(drives.size() == plans.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    CAPTURE(i);
    CHECK(drives[i]->disk_number == i);
    CHECK(drives[i]->kind == kinds[i]);
    CHECK(drives[i]->flags == DriveFlag::kOnline);
    // The name must lead to the very disk that was added in this place, not just to one that looks
    // alike.
    CHECK(pc.names().Resolve(drives[i]->name.str()).device.get() == pc.disks()[i]);
    CheckAgainstOutside(*drives[i], *pc.disks()[i]);
  }
  CHECK(drives[0]->regions.at(0)->flags == kUnallocated);
  CHECK(drives[1]->mbr_signature == pc.disks()[1]->table().mbr.Signature);
  CHECK(ListedVolumes().size() == pc.volumes().size());
  CheckLinks();
}

TEST_CASE_FIXTURE(Computer, "any version: overwriting all that is unallocated harms no partition") {
  // Each seed gives the same plan in every run, so a failure can be repeated from the captured
  // number. Seeds 0, 3, 6 and so on ask for GPT, which is left out before XP.
  for (unsigned seed = 0; seed < 18; ++seed) {
    CAPTURE(seed);
    std::mt19937 random{seed};
    Disk& disk = pc.AddDisk(
        machine::RandomPlan(random, seed % 3 == 0 && pc.version().AtLeast(Windows::kXp)));
    // Must be read before the overwriting, as it is the yardstick for the comparison afterwards.
    const std::vector<machine::Range> before = disk.PartitionsSeenFromOutside();

    for (const auto& region : Drives().at(0)->regions) {
      // Only space that the library declares free is overwritten. Regions with other flags, such
      // as gaps, are left alone, since nothing promises that they are unused.
      if (!region->flags.Has(kUnallocated | kSmallUnallocated)) continue;
      disk.FillImage(base::Bytes{0xEE}, {region->start, region->length});
    }

    CHECK(disk.PartitionsSeenFromOutside() == before);
    CHECK(disk.IsConsistent());
    // The volumes held zeros, so a single 0xEE in one of them would show that a free region
    // reached into it.
    for (const machine::Volume* volume : disk.volumes()) CHECK(volume->IsFilledWith(0));
    // Taken away so that the next round's disk is again the first drive.
    pc.RemoveDisk(disk);
  }
}

// Four disks that may hold data, though no partition is listed, and a fifth with a good table.
// Only the fifth may show unallocated space, because that is what a user could be offered to
// overwrite.
TEST_CASE_FIXTURE(Computer, "any version: what the system lists no partition for may be in use") {
  const auto add_disk_formatted_whole = [&](Format format) -> Disk& {
    Disk& disk = pc.AddDisk({.style = Style::kWhole, .partitions = {{.format = format}}});
    // The boot sector is saved before the table is cleared and written back afterwards, since both
    // live in sector 0. The result is a file system over the whole disk without a table. Callers
    // rescan themselves, because one of them changes the sector once more first.
    const base::Bytes boot_sector = disk.ReadImage(0, 512);
    disk.SetTable({});
    disk.WriteImage(0, boot_sector);
    return disk;
  };
  add_disk_formatted_whole(Format::kFat16).Rescan();
  Disk& with_messages = add_disk_formatted_whole(Format::kNtfs);
  // The message runs over offset 446, where the partition table of an MBR begins, so its letters
  // stand where the entries would be.
  with_messages.WriteImage(440, test::AsBytes("A disk read error occurred. Press any key"));
  with_messages.Rescan();
  // Sector 0 cannot be read, so nothing shows whether the disk is really blank.
  pc.AddDisk({.style = Style::kBlank}).AddBadSectors({0, 512});
  const Disk& gpt = pc.AddDisk({.style = Style::kGpt, .partitions = {{.size = 30 * kMiB}}});
  // The driver refuses the request for the layout, although the disk has a partition.
  pc.faults().Fail({Op::kControl, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, gpt.name()},
                   STATUS_INVALID_DEVICE_REQUEST);
  Disk& repartitioned = pc.AddDisk({.partitions = {{.size = kMiB, .gap = 20 * kMiB}}});
  // Copies old boot code in front of a good table. 440 bytes stop short of the disk signature and
  // the entries, so the remains of a former file system must not hide the free space here.
  repartitioned.WriteImage(0, pc.disks()[0]->ReadImage(0, 440));

  const DriveList& drives = Drives();

  REQUIRE(drives.size() == 5);
  for (const auto& drive : drives) {
    CAPTURE(drive->disk_number);
    CHECK(HasRegionOf(*drive, kUnallocated) == (drive == drives.back()));
  }
}

TEST_CASE_FIXTURE(Computer, "any version: a volume is described") {
  const Disk& disk = pc.AddDisk(
      {.partitions = {{.format = Format::kNtfs, .active = true, .label = L"Data"},
                      {.size = 3 * kMiB, .letter = machine::PartitionPlan::kNoLetter},
                      {.format = Format::kFat16, .letter = windows_system::SystemDriveLetter()}}});
  // The volumes come in the order of the partitions, on which the indexes below rely.
  const VolumeList& volumes = library.GetVolumes(false, {});
  REQUIRE(volumes.size() == 3);

  const CVolume& ntfs = *volumes[0];
  CHECK(ntfs.name.str() == disk.volume(0).name());
  // The model keeps the path without the closing backslash that the system's form has.
  CHECK(ntfs.guid_path.str() + L"\\" == disk.volume(0).GuidPath());
  CHECK(ntfs.drive_letter == disk.volume(0).letter());
  CHECK(ntfs.label.str() == L"Data");
  CHECK(ntfs.file_system == FileSystemKind::kNtfs);
  CHECK(ntfs.state == VolumeState::kReady);
  // Compared as a whole, so that an extra flag fails the test just as a missing one does.
  CHECK(ntfs.flags == (VolumeFlag::kPartition | VolumeFlag::kActive | VolumeFlag::kOnDisk));
  CHECK(ntfs.bytes_per_cluster == 4096);
  CHECK(ntfs.capacity == ntfs.used_bytes + ntfs.free_clusters * 4096);
  CHECK(ntfs.GetMountedDeviceId().GetLength() == 24);

  const CVolume& raw = *volumes[1];
  CHECK(raw.file_system == FileSystemKind::kRaw);
  CHECK(raw.capacity == 3 * kMiB);
  CHECK(raw.drive_letter != 0);  // asking the mount manager has given it one
  CHECK(volumes[2]->flags.Has(VolumeFlag::kSystem));

  // Copied now, because the query below changes the same object that the reference names.
  const uint64_t used = ntfs.used_bytes;
  disk.volume(0).WriteFile(L"file", base::Bytes(kMiB));
  CHECK(library.RequeryVolume(volumes[0].get()) == STATUS_SUCCESS);
  // At least one MiB more: the file system may need further clusters for its own records.
  CHECK(ntfs.used_bytes >= used + kMiB);

  // Of a volume that is no partition only the used bytes are read again: a mirror's extents would
  // count it twice.
  CVolume& mirror = *volumes[1];
  mirror.flags = VolumeFlag::kDynamic | VolumeFlag::kMirrored;
  // Deliberately not the real 3 MiB, so that a capacity read again would show.
  mirror.capacity = kMiB;
  CHECK(library.RequeryVolume(&mirror) == STATUS_SUCCESS);
  CHECK(mirror.capacity == kMiB);
}

TEST_CASE_FIXTURE(Computer, "any version: floppy and CD drives, with and without a medium") {
  hardware.AddFloppyDrive().Insert(Format::kFat12, L"DISKETTE");
  hardware.AddCdDrive();
  hardware.AddCdDrive().Insert(Format::kRaw);
  pc.AddDisk({});

  const DriveList& drives = Drives();

  // The order is by kind and not by when the devices were added: the disk, the two CD drives, then
  // the floppy drive, which came first.
  REQUIRE(drives.size() == 4);
  const CDrive& empty = *drives[1];
  CHECK(empty.kind == DriveKind::kCdDvd);
  CHECK(empty.capacity == 0);
  // A drive without a medium is still listed, and has a volume that tells its state.
  CHECK(empty.volumes.at(0)->state == VolumeState::kNoMedia);

  // CD drives are numbered apart from disks, so this number does not make it the second disk.
  CHECK(drives[2]->disk_number == 1);
  CHECK(drives[2]->bytes_per_sector == 2048);
  CHECK(drives[2]->regions.at(0)->length == 16 * kMiB);
  CHECK(drives[2]->volumes.at(0)->flags == VolumeFlag::kOnCdDvd);

  const CDrive& floppy = *drives[3];
  CHECK(floppy.kind == DriveKind::kFloppy);
  CHECK(floppy.regions.at(0)->length == 1440 * base::kKiB);
  CHECK(floppy.volumes.at(0)->label.str() == L"DISKETTE");
  CHECK(floppy.volumes[0]->drive_letter == L'A');
  CHECK(floppy.volumes[0]->flags == VolumeFlag::kOnFloppy);
  CHECK(ListedVolumes().size() == 3);

  CHECK(library.GetDrives(false, DeviceClass::kDisks | DeviceClass::kFloppyDrives).size() == 2);
  CHECK(library.GetDrives(false, DeviceClass::kDisks).size() == 1);
}

TEST_CASE_FIXTURE(Computer, "a CD drive is not a disk, whatever the case of its name") {
  hardware.AddCdDrive().Insert(Format::kRaw);
  hardware.AddFloppyDrive().Insert(Format::kFat12);
  pc.AddDisk({});
  // Some systems write the names of devices in capitals, or in part.
  const machine::Hook capitals = machine::Intercept<decltype(SetupDiGetDeviceInterfaceDetailW)>(
      L"setupapi.dll", "SetupDiGetDeviceInterfaceDetailW", [](auto original, auto... arguments) {
        const BOOL done = original(arguments...);
        // The third argument is the buffer for the path. It is null when a caller asks only for
        // the size, so it is checked before use.
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* const detail = std::get<2>(std::tuple{arguments...});
        if (done && detail != nullptr) {
          // Changes the letters in place, which keeps the length that the original has reported.
          for (wchar_t* c = detail->DevicePath; *c != 0; ++c) *c = towupper(*c);
        }
        return done;
      });

  const DriveList& drives =
      library.GetDrives(false, DeviceClass::kDisks | DeviceClass::kFloppyDrives);
  // The CD drive was added as well but not asked for. A comparison of names that minded the case
  // could fail to recognize it and list it as a disk.
  REQUIRE(drives.size() == 2);
  CHECK(drives[0]->kind == DriveKind::kBasicMbr);
  CHECK(drives[1]->kind == DriveKind::kFloppy);
  CHECK(library.GetDrives(false, DeviceClass::kCdDvdDrives).size() == 1);
}

// Runs the cases whose names start with the given prefix again for each of the two systems. Such
// cases must therefore not expect GPT disks without looking at the version.
TEST_CASE("the same as Windows 2000 and XP") {
  CHECK(machine::PassesAs(Windows::k2000, L"any version:*"));
  CHECK(machine::PassesAs(Windows::kXp, L"any version:*"));
}

TEST_CASE_FIXTURE(Computer, "GPT volumes have their numbers, and their names stand in for labels") {
  Disk& disk = pc.AddDisk({.style = Style::kGpt,
                           .partitions = {{.size = kMiB, .gpt_type = kMicrosoftReservedPartition},
                                          {.format = Format::kNtfs, .label = L"Data"},
                                          {.size = kMiB}}});
  machine::PartitionTable table = disk.table();
  // Every entry gets the same name, so the label Data below can only have come from the file
  // system.
  for (auto& entry : table.entries) wcscpy(entry.Gpt.Name, L"Named");
  disk.SetTable(table);
  // A volume that cannot be opened must still be listed, which the count of three confirms.
  pc.faults().Fail({.op = Op::kOpen, .name = disk.volume(0).name()}, STATUS_NO_SUCH_DEVICE);

  const VolumeList& volumes = Drives().at(0)->volumes;

  REQUIRE(volumes.size() == 3);
  CHECK(volumes[0]->flags.Has(VolumeFlag::kHidden));
  // Partition numbers start at 1 and count the hidden reserved partition, so the second volume has
  // number 2.
  CHECK(volumes[1]->partition_number == 2);
  CHECK(volumes[1]->label.str() == L"Data");
  // This volume has no label of its own, so the name from the partition table takes its place.
  CHECK(volumes[2]->label.str() == L"Named");
}

TEST_CASE_FIXTURE(Computer, "a drive's descriptor, address and virtual-disk id") {
  hardware.Describe(pc.AddDisk({})) = {"Maker", "Stick", "2.1", "0815", BusTypeUsb};
  // No vendor is given, and the model must then be Plain without a leading blank.
  hardware.Describe(pc.AddDisk({})) = {.product = "Plain", .bus = BusTypeAta, .port = 3, .lun = 5};
  hardware.Describe(pc.AddDisk({})).virtual_disk_id = 77;
  // Longer than the 4096 bytes of the reply, so the text reaches the end of the buffer with no
  // terminator.
  hardware.Describe(pc.AddDisk({})) = {.product = std::string(9000, 'x')};

  const DriveList& drives = Drives();

  CHECK(drives.at(0)->model.str() == L"Maker Stick");
  CHECK(drives[0]->product_revision.str() == L"2.1");
  CHECK(drives[0]->serial_number.str() == L"0815");
  CHECK(drives[0]->flags.Has(DriveFlag::kUsb));
  CHECK_FALSE(drives[0]->virtual_disk);
  CHECK(drives.at(1)->model.str() == L"Plain");
  CHECK(drives[1]->port == 3);
  CHECK(drives[1]->lun == 5);
  CHECK(drives.at(2)->virtual_disk);
  CHECK(drives[2]->virtual_disk_id == 77);
  // The port driver cuts a long descriptor to the 4096 bytes first asked for, and calls that a
  // success: the text ends with the reply.
  CHECK(drives.at(3)->model.GetLength() == 4096 - sizeof(STORAGE_DEVICE_DESCRIPTOR));
}

TEST_CASE_FIXTURE(Computer, "a BitLocker partition is told from its neighbour") {
  Disk& disk = pc.AddDisk({.partitions = {{.size = kMiB}, {.format = Format::kFat16}}});
  // The length is given because the text contains a null. Eight characters fill the name field at
  // offset 3 of the boot sector; the bytes after it mean 512 bytes in a sector and 8 sectors in a
  // cluster.
  disk.volume(0).WriteImage(3, test::AsBytes({"-FVE-FS-\0\2\10", 11}));
  // The mark that ends a boot sector, without which the sector would not count as one.
  disk.volume(0).WriteImage(510, test::AsBytes("\x55\xAA"));

  const VolumeList& volumes = library.GetVolumes(false, {});

  CHECK(volumes.at(0)->flags.Has(VolumeFlag::kBitLocker));
  CHECK_FALSE(volumes.at(1)->flags.Has(VolumeFlag::kBitLocker));
}

TEST_CASE_FIXTURE(Computer, "a disk whose table cannot be read has nothing unallocated") {
  pc.AddVolume(Format::kRaw);
  pc.faults().Fail({Op::kControl, IOCTL_DISK_GET_DRIVE_LAYOUT_EX});
  const CDrive& drive = *Drives().at(0);
  REQUIRE(drive.regions.size() == 1);
  // One gap covers the whole drive. It is not called unallocated, because nothing is known about
  // its use.
  CHECK(drive.regions[0]->flags == kGap);
  CHECK(drive.regions[0]->length == drive.capacity);
}

TEST_CASE_FIXTURE(Computer,
                  "a GPT whose first header is damaged shows the partitions of its backup") {
  Disk& disk = pc.AddDisk({.style = Style::kGpt, .partitions = {{.format = Format::kFat16}}});
  const machine::Volume& volume = disk.volume(0);
  // The first header sends its entries behind the disk's end, and its checksum fails.
  disk.WriteImage(disk.sector_size() + 72, base::BytesOf(uint64_t{disk.size() / 512 - 1}));
  // Makes the system read the table again after the image was changed underneath it.
  disk.Rescan();

  const CDrive& drive = *Drives().at(0);
  CHECK(drive.kind == DriveKind::kBasicGpt);
  for (const auto& region : drive.regions) {
    // Only regions that touch the volume matter here. Each of them must be linked to a volume, and
    // none may be offered as free.
    if (!region->range().Overlaps(RangeAt(volume.offset(), volume.size()))) continue;
    CHECK(region->volume != nullptr);
    CHECK_FALSE(region->flags.Has(kUnallocated | kSmallUnallocated));
  }
}

TEST_CASE_FIXTURE(Computer, "a drive without a number does not pass for disk 0") {
  pc.AddVolume(Format::kRaw);
  const Disk& mute = pc.AddVolume(Format::kRaw).disk();
  // Without an answer the disk has no number. A default of 0 would make it pass for the first
  // disk, so it is left out of the list.
  pc.faults().Fail({Op::kControl, IOCTL_STORAGE_GET_DEVICE_NUMBER, mute.name()});
  const machine::Volume& ram = hardware.AddRamDisk().Insert(Format::kFat16);

  const DriveList& drives = Drives();

  REQUIRE(drives.size() == 2);
  CHECK(drives[0]->disk_number == 0);
  // The RAM disk is listed, but its number must not be mistaken for that of disk 0.
  CHECK(drives[1]->disk_number != 0);
  CHECK(drives[1]->volumes.at(0)->name.str() == ram.name());
}

TEST_CASE_FIXTURE(Computer, "a disk that hangs is left out, and the others are listed") {
  const Disk& hanging = pc.AddDisk({});
  pc.AddDisk({});
  base::Event release;
  // The first disk's opening waits until the second disk is opened, and then fails. Opening the
  // disks strictly one after the other, each to its end, would wait here for good, so the library
  // must not let one disk hold up the next.
  pc.faults().Before({.op = Op::kOpen, .name = hanging.name()}, [&](const machine::Call&) {
    release.Wait();
    return STATUS_NO_SUCH_DEVICE;
  });
  pc.faults().Before({.op = Op::kOpen, .name = pc.disks()[1]->name()}, [&](const machine::Call&) {
    release.Set();
    // Success lets the real opening go on, so this disk is listed as usual.
    return STATUS_SUCCESS;
  });

  const DriveList& drives = Drives();

  REQUIRE(drives.size() == 1);
  CHECK(drives[0]->disk_number == 1);
}

TEST_CASE_FIXTURE(Computer, "the alignment follows the first setting that applies, then the disk") {
  constexpr wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Services\\vds\\Alignment";
  machine::SetMachineValue(kKey, L"Between4_8GB", 65536);
  // The larger of the two values, yet none of the three disks ends up with it.
  machine::SetMachineValue(kKey, L"LessThan4GB", kMiB);
  // 63 sectors of 512 bytes are 32256 bytes, which is no multiple of 65536.
  constexpr uint32_t kTrack = 63 * 512;
  pc.AddDisk({.partitions = {{.size = kMiB}}});
  // The partition starts at 32256, so the setting of 65536 does not fit it and the alignment
  // follows the disk.
  pc.AddDisk({.partitions = {{.size = 100 * kTrack}}, .first_offset = kTrack});
  // Exactly 8 GiB is already beyond the setting for 4 to 8 GB, so the track size applies.
  pc.AddDisk({.size = 8 * base::kGiB});

  const DriveList& drives = Drives();

  CHECK(drives.at(0)->partition_alignment == 65536);
  CHECK(drives.at(1)->partition_alignment == kTrack);
  CHECK(drives.at(2)->partition_alignment == kTrack);
}

TEST_CASE_FIXTURE(Computer, "look-ups build the model and find what they are asked for") {
  const Disk& disk =
      pc.AddDisk({.partitions = {{.format = Format::kFat16, .label = L"PHOTOS", .letter = L'P'}}});
  hardware.AddFloppyDrive().Insert(Format::kFat12);

  // No list was asked for before this call, so the look-up has to build the model itself. The
  // small letter must find P.
  const CVolume* volume = library.FindVolumeByLetter(L'p');
  REQUIRE(volume != nullptr);
  const CDrive* drive = volume->extents.at(0)->drive;
  CHECK(library.FindVolumeByName(L"photos", NameKind::kLabel) == volume);
  // The comparison of pointers also shows that later look-ups return the objects of the first and
  // leave them in place.
  CHECK(library.FindVolumeByName(disk.volume(0).name(), NameKind::kName) == volume);
  // The text is a label, so a search among models must not find it.
  CHECK(library.FindVolumeByName(L"photos", NameKind::kModel) == nullptr);
  CHECK(library.FindDriveByNumber(0) == drive);
  CHECK(library.FindDriveByNumber(1) == nullptr);
  CHECK(library.FindRegionByOffset(0, kMiB) == volume->extents[0]);
  // An offset must be the exact start of a region; one byte inside it finds nothing.
  CHECK(library.FindRegionByOffset(0, kMiB + 1) == nullptr);
  CHECK(library.FindRegionByDriveName(L"quorvidex test disk", NameKind::kModel, 0) ==
        drive->regions[0].get());
  CHECK_FALSE(library.IsSuperfloppy(drive));
}

TEST_CASE_FIXTURE(Computer, "a layout entry is found by its start, in either form") {
  const Disk& disk = pc.AddDisk({.partitions = {{.size = kMiB}, {.size = kMiB}}});
  const Disk& blank = pc.AddDisk({.style = Style::kBlank});
  // Both functions take the same arguments and must give the same answers, so one body tests them
  // through a member pointer.
  for (const auto find : {&CStorageLib::FindLayoutEntryEx, &CStorageLib::FindLayoutEntry}) {
    using namespace windows_system;
    CNativeDevice device;
    DriveLayout layout;
    size_t index = 0;
    // The device has not been opened yet, which counts as a wrong argument and not as a missing
    // entry.
    CHECK((library.*find)(device, kMiB, &layout, &index) == STATUS_INVALID_PARAMETER);

    REQUIRE(device.Open(disk.NtPath(), kReadAccess, kShareAll, kFileOptions) == STATUS_SUCCESS);
    // The first partition starts at 1 MiB and is 1 MiB long, so the second starts at 2 MiB.
    CHECK((library.*find)(device, 2 * kMiB, &layout, &index) == STATUS_SUCCESS);
    CHECK(layout.entries.at(index).number == 2);
    // A readable table without an entry at this offset gives another status than a disk that has
    // no table, as the blank one below shows.
    CHECK((library.*find)(device, 0, &layout, &index) == STATUS_UNSUCCESSFUL);

    // Closed first, because the same object is opened again for the blank disk.
    device.Close();
    REQUIRE(device.Open(blank.NtPath(), kReadAccess, kShareAll, kFileOptions) == STATUS_SUCCESS);
    CHECK((library.*find)(device, 0, &layout, &index) == STATUS_INVALID_PARAMETER);
  }
}

}  // namespace
}  // namespace storage
