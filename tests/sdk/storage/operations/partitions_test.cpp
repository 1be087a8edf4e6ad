/*
 * Puts single operations on partitions to the library and compares the status, the model and the
 * disk as seen from outside. A case builds a disk with AddDisk, takes the model's view of it
 * through DriveOf or VolumeOf, which refresh the model, and then calls the library. Damaged tables
 * are made by PutMbrEntry, which writes to the image behind the system's back, so Rescan has to
 * follow before the model is asked. Where a refusal must leave the disk alone, a digest taken
 * beforehand is compared afterwards. Loops remove their disk at the end of each round, so that the
 * rounds do not mix.
 */
#include <cstring>

#include "sdk/reports/report_medium.h"
#include "tests/sdk/storage/operations/fixture.h"

namespace storage {
namespace {

using machine::Disk;

// Without a gap the first of these lies at 1 MiB and the next follows directly: four of them fill
// 1 to 17 MiB. The offsets written out in the cases below rest on this.
constexpr machine::PartitionPlan kPrimary{.size = 4 * kMiB};
// A logical partition has its boot record 1 MiB before it, so each takes 5 MiB. Behind one
// kPrimary the extended partition starts at 5 MiB and the logical ones lie at 6, 11 and 16 MiB.
constexpr machine::PartitionPlan kLogical{.size = 4 * kMiB, .logical = true};

TEST_CASE_FIXTURE(Workshop, "any version: a new volume is formatted and shows in the model") {
  Disk& disk = AddDisk({.size = 32 * kMiB});
  CDrive& drive = DriveOf(disk);

  // The request covers the whole disk from offset 0, but track alignment moves the start to the
  // first track, so the partition comes out 16 KiB shorter than asked. The letter is passed in
  // lower case and found in upper case.
  REQUIRE(library.CreatePartitionInRegion(&RegionAt(drive, 0), 32 * kMiB, 0, AlignmentKind::kTrack,
                                          L'q', &created) == STATUS_SUCCESS);
  REQUIRE(created != nullptr);
  // Only a label is given. The checks below expect NTFS from this, and a partition type that goes
  // with it.
  REQUIRE(library.Format(created, {.label = L"Archive"}, nullptr) == STATUS_SUCCESS);

  CHECK(disk.PartitionsSeenFromOutside() == Ranges{{kTrack, 32 * kMiB - kTrack}});
  CHECK(library.FindVolumeByName(L"Archive", NameKind::kLabel) == created);
  CHECK(library.FindVolumeByLetter(L'Q') == created);
  CHECK(created->file_system == FileSystemKind::kNtfs);
  CHECK(created->partition_type == PARTITION_IFS);
  CHECK(disk.volume(0).letter() == L'Q');
  CHECK(disk.volume(0).IsConsistent());
}

// Each row is refused for one reason. In the first, the primaries fill 1 to 13 MiB and the late
// one starts at 21 MiB, so 14 to 16 MiB is free and only the lack of a fourth slot stands in the
// way. In the fifth, 6 to 14 MiB runs into the partition at 13 MiB. In the seventh, 1 + 32 MiB
// ends behind a disk of 32 MiB.
TEST_CASE_FIXTURE(Workshop, "any version: a partition that cannot be made leaves the disk alone") {
  struct Case {
    const char* name;
    std::vector<machine::PartitionPlan> partitions;
    uint64_t start_mib;
    uint64_t size_mib;
    uint8_t type = 0;
  };
  const machine::PartitionPlan late{.size = 4 * kMiB, .gap = 8 * kMiB};
  const machine::PartitionPlan late_logical{.size = 4 * kMiB, .gap = 8 * kMiB, .logical = true};
  for (const Case& test : std::vector<Case>{
           {"a fifth, before the fourth", {kPrimary, kPrimary, kPrimary, late}, 14, 2},
           {"a fifth, at the end", {kPrimary, kPrimary, kPrimary, kPrimary}, 20, 2},
           {"a second extended one", {kLogical}, 20, 8, PARTITION_EXTENDED},
           {"in a partition", {kPrimary}, 2, 2},
           {"beyond the free space", {kPrimary, late}, 6, 8},
           {"into a logical one", {kLogical, late_logical}, 7, 10},
           {"beyond an empty disk", {}, 1, 32},
           {"nothing", {kPrimary}, 8, 0}}) {
    INFO(std::string{test.name});
    Disk& disk = AddDisk({.partitions = test.partitions, .size = 32 * kMiB});
    const uint64_t before = disk.Digest();
    CHECK(Create(DriveOf(disk), test.start_mib * kMiB, test.size_mib * kMiB, test.type) ==
          STATUS_INVALID_PARAMETER);
    CHECK(disk.Digest() == before);
    pc.RemoveDisk(disk);
  }

  Disk& disk = AddDisk({.partitions = {kPrimary}, .size = 32 * kMiB});
  // Half a MiB in free space is refused with another status than the rows above, and the reason is
  // left as the last error code.
  CHECK(Create(DriveOf(disk), 8 * kMiB, kMiB / 2) == STATUS_UNSUCCESSFUL);
  CHECK(LastCode() == StorageError::kInvalidLayout);
  CHECK(disk.volumes().size() == 1);
}

TEST_CASE_FIXTURE(Workshop,
                  "a partition made or deleted in a table with an empty slot keeps all others") {
  Disk& disk = AddDisk({.partitions = {kPrimary, kPrimary, kPrimary, kPrimary}, .size = 32 * kMiB});
  machine::PartitionTable table = disk.table();
  const auto range_of = [&](size_t slot) {
    return machine::Range{static_cast<uint64_t>(table.entries.at(slot).StartingOffset.QuadPart),
                          static_cast<uint64_t>(table.entries[slot].PartitionLength.QuadPart)};
  };
  // Both ranges are read before slot 2 is cleared, because range_of looks into the same table by
  // reference.
  const machine::Range emptied = range_of(2);
  const machine::Range before = range_of(1);
  table.entries[2] = PARTITION_INFORMATION_EX{};
  // Only entries with this flag are written to an MBR, so without it the old partition would stay
  // in the slot.
  table.entries[2].RewritePartition = TRUE;
  disk.SetTable(table);
  Ranges partitions = disk.PartitionsSeenFromOutside();
  REQUIRE(partitions.size() == 3);

  // doctest runs the whole case anew for each SUBCASE, so both start from the table with the gap
  // in slot 2. In each, the partition in slot 3, behind the gap, has to survive.
  SUBCASE("made in the empty slot") {
    REQUIRE(Create(DriveOf(disk), emptied.offset, emptied.length) == STATUS_SUCCESS);
    partitions.push_back(emptied);
  }
  SUBCASE("the one before the empty slot deleted") {
    REQUIRE(library.DeletePartition(&RegionAt(DriveOf(disk), before.offset), nullptr) ==
            STATUS_SUCCESS);
    std::erase(partitions, before);
  }
  // The new range was appended at the end, and the slots need not follow the disk order, so both
  // lists are sorted before they are compared.
  std::ranges::sort(partitions, {}, &machine::Range::offset);
  Ranges seen = disk.PartitionsSeenFromOutside();
  std::ranges::sort(seen, {}, &machine::Range::offset);
  CHECK(seen == partitions);
  CHECK(disk.IsConsistent());
}

TEST_CASE_FIXTURE(Workshop, "a full GPT takes no more") {
  Disk& disk =
      AddDisk({.style = Style::kGpt, .partitions = {kPrimary, kPrimary}, .size = 32 * kMiB});
  // The layout is built by hand and InsertPartition called directly, so the limit of two entries
  // can be set without filling a real table. Raising it to 3 is the only change between the two
  // calls, which shows that the limit alone caused the refusal.
  DriveLayout layout{PartitionStyle::kGpt, 0, {{}, kMiB, 30 * kMiB, 2}};
  for (const uint64_t start : {1, 5})
    layout.entries.push_back({PartitionStyle::kGpt, start * kMiB, 4 * kMiB});
  NewPartition partition{{16 * kMiB, 20 * kMiB}};

  CHECK(InsertPartition(layout, DriveOf(disk), {.index = 2}, partition) ==
        STATUS_INVALID_PARAMETER);
  layout.gpt.max_partition_count = 3;
  CHECK(InsertPartition(layout, DriveOf(disk), {.index = 2}, partition) == STATUS_SUCCESS);
}

TEST_CASE_FIXTURE(Workshop, "the first partition of a GPT disk lies behind a reserved one") {
  Disk& disk = AddDisk({.style = Style::kGpt, .size = 256 * kMiB});
  // Sector 0, the GPT header and 32 sectors of entries come first, and 33 sectors at the end of
  // the disk hold the copy.
  constexpr uint64_t kFirstUsable = 34 * 512;

  REQUIRE(Create(DriveOf(disk), 0, 128 * kMiB) == STATUS_SUCCESS);

  // The reserved partition takes the first 128 MiB of usable space, so the new one starts behind
  // it despite the requested 0. What is left is 128 MiB less 67 sectors, or 34304 bytes short of
  // the request, and the partition is cut to that.
  const uint64_t start = kFirstUsable + 128 * kMiB;
  CHECK(disk.PartitionsSeenFromOutside() ==
        Ranges{{kFirstUsable, 128 * kMiB}, {start, 256 * kMiB - 33 * 512 - start}});
  CHECK(disk.IsConsistent());
  CHECK(disk.volume(0).partition().Gpt.PartitionType == kMicrosoftReservedPartition);
  CHECK(disk.volume(1).partition().Gpt.PartitionType == kBasicDataPartition);
  CHECK(created == &VolumeOf(disk.volume(1)));
}

TEST_CASE_FIXTURE(Workshop,
                  "a disk that the model takes for empty keeps the partition that it has by now") {
  Disk& disk = AddDisk({.partitions = {kPrimary}, .size = 32 * kMiB});
  machine::PartitionTable table = disk.table();
  // The flag is set in the saved copy so that SetTable really writes the entry when it puts the
  // table back.
  table.entries[0].RewritePartition = TRUE;
  REQUIRE(library.InitializeBasicDisk(&DriveOf(disk)) == STATUS_SUCCESS);
  // The model has to be refreshed between emptying the disk and putting the table back. A call of
  // DriveOf after SetTable would show it the partition, and the case would test nothing.
  CDrive& drive = DriveOf(disk);
  disk.SetTable(table);

  CHECK(library.DeletePartition(&RegionAt(drive, 0), nullptr) == STATUS_UNSUCCESSFUL);
  CHECK(Create(drive, 8 * kMiB, 4 * kMiB) == STATUS_SUCCESS);
  CHECK(disk.PartitionsSeenFromOutside() == Ranges{{kMiB, 4 * kMiB}, {8 * kMiB, 4 * kMiB}});
}

TEST_CASE_FIXTURE(Workshop, "the wait for a new partition's device") {
  // The new partition is the first, and takes its number from the one that is there.
  Disk& disk = AddDisk({.partitions = {{.size = 4 * kMiB, .gap = 8 * kMiB}}});
  CDrive& drive = DriveOf(disk);
  // With 5 refusals the sixth open of the new device succeeds. INT_MAX stands for a device that
  // does not turn up however often it is tried.
  int refusals = 0;
  bool cancels = false;
  NTSTATUS expected = STATUS_SUCCESS;
  SUBCASE("it comes late") { refusals = 5; }
  SUBCASE("it never comes") { refusals = INT_MAX, expected = STATUS_OBJECT_NAME_NOT_FOUND; }
  SUBCASE("the user cancels") { refusals = 5, cancels = true, expected = STATUS_REQUEST_ABORTED; }
  pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
    // Opens pass until the second volume exists. From then on volume 0 is the new partition, as 2
    // MiB lies before the old one at 9 MiB, and only opens of its name are refused.
    if (disk.volumes().size() < 2 || call.name != disk.volume(0).name()) return STATUS_SUCCESS;
    // The exchange clears the flag as it reads it, so Cancel is called once, at the first open of
    // the new device.
    if (std::exchange(cancels, false)) Cancel();
    return refusals-- > 0 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_SUCCESS;
  });

  CHECK(Create(drive, 2 * kMiB, 4 * kMiB) == expected);
  // This holds in all three subcases: a wait that fails or is cancelled does not take the
  // partition back.
  CHECK(drive.PrimaryPartitionCount() == 2);
}

TEST_CASE_FIXTURE(Workshop, "any version: only a partition can be deleted") {
  Disk& disk = AddDisk({.partitions = {kLogical, kLogical}});
  const CDrive& drive = DriveOf(disk);
  const uint64_t before = disk.Digest();
  for (const auto& region : drive.regions) {
    if (region->flags.Has(RegionFlag::kPartition | RegionFlag::kExtended)) continue;
    CHECK(library.DeletePartition(region.get(), nullptr) == STATUS_UNSUCCESSFUL);
  }
  CHECK(disk.Digest() == before);
}

// The letter goes before the partition does, and comes back when the partition stays: when its
// table cannot be written, or a superfloppy's first track.
TEST_CASE_FIXTURE(Workshop, "a partition that could not be deleted keeps its letter") {
  for (const Style style : {Style::kMbr, Style::kWhole}) {
    CAPTURE(style);
    Disk& disk = style == Style::kWhole
                     ? AddDisk({.style = style, .partitions = {{.format = Format::kFat16}}})
                     : AddDisk({.partitions = {kPrimary, kPrimary}});
    machine::Volume& volume = *disk.volumes().back();
    const wchar_t letter = volume.letter();
    // With no letter to begin with, the comparison after the failed deletion would prove nothing.
    REQUIRE(letter != 0);
    const uint64_t before = disk.Digest();
    pc.faults().Fail({.op = Op::kWrite, .nth = 1});
    // The table can be written through the older call or the extended one, so both are made to
    // fail. The failing write above is for the superfloppy, which has no table.
    for (const ULONG code : {IOCTL_DISK_SET_DRIVE_LAYOUT, IOCTL_DISK_SET_DRIVE_LAYOUT_EX}) {
      pc.faults().Fail({Op::kControl, code});
    }

    CHECK(library.DeletePartition(&RegionAt(DriveOf(disk), volume.offset()), nullptr) ==
          STATUS_IO_DEVICE_ERROR);
    CHECK(disk.Digest() == before);
    CHECK(volume.letter() == letter);
    // The faults are lifted before the next round, which has to set up a disk of its own.
    pc.faults().Clear();
    pc.RemoveDisk(disk);
  }
}

TEST_CASE_FIXTURE(Workshop, "deleting a superfloppy's volume zeroes its first track") {
  Disk& disk = AddDisk({.style = Style::kWhole, .partitions = {{.format = Format::kFat16}}});
  // This digest starts behind the first track, so it must stay the same while the track itself
  // turns to zeros.
  const uint64_t rest = disk.Digest({kTrack});

  CHECK(library.DeletePartition(&RegionAt(DriveOf(disk), 0), nullptr) == STATUS_SUCCESS);
  CHECK(disk.IsFilledWith(0, {0, kTrack}));
  CHECK(disk.Digest({kTrack}) == rest);
}

TEST_CASE_FIXTURE(Workshop,
                  "an empty table is no superfloppy, and deleting its free space is refused") {
  for (const Style style : {Style::kMbr, Style::kGpt}) {
    CAPTURE(style);
    Disk& disk = AddDisk({.style = style});
    const uint64_t before = disk.Digest();
    CDrive& drive = DriveOf(disk);
    REQUIRE(drive.regions.size() == 1);
    // A superfloppy's deletion zeroes the first track, as the case above shows. Here that track
    // holds the partition table, so taking the empty disk for a superfloppy would destroy it.
    CHECK_FALSE(library.IsSuperfloppy(&drive));

    CHECK(library.DeletePartition(drive.regions.front().get(), nullptr) == STATUS_UNSUCCESSFUL);
    CHECK(disk.Digest() == before);
    CHECK(disk.IsConsistent());
    pc.RemoveDisk(disk);
  }
}

// One entry of a boot record, at the offset of the record's first entry plus 16 for each slot.
void PutMbrEntry(Disk& disk, uint64_t record, size_t slot, uint8_t type, uint64_t start,
                 uint64_t length) {
  constexpr uint64_t kFirstEntry = 446;
  base::Bytes entry(16);
  // In an entry of 16 bytes, byte 4 is the type, bytes 8 to 11 the first sector and 12 to 15 the
  // sector count. The rest stays zero.
  entry[4] = type;
  // Offsets and lengths come in bytes and are stored as 32-bit sector numbers: 1 MiB becomes 2048
  // with sectors of 512 bytes. A start counts from the disk's beginning in the record at 0, and
  // from the record itself for a logical partition.
  const auto put = [&](size_t at, uint64_t bytes) {
    const auto sectors = static_cast<uint32_t>(bytes / disk.sector_size());
    std::memcpy(&entry[at], &sectors, sizeof sectors);
  };
  put(8, start);
  put(12, length);
  disk.WriteImage(record + kFirstEntry + slot * entry.size(), entry);
}

enum class Damage { kCutChain, kHybridMbr, kLoop, kLdmOnBasicDisk };

// The system lists only some of the partitions, or lists some again and again.
struct DamagedDisk {
  Disk* disk;
  // The model must not show free space that overlaps this range.
  machine::Range hidden;  // where the list leaves out partitions or their records
};

DamagedDisk AddDamagedDisk(Workshop& shop, Damage damage) {
  const uint64_t size = 64 * kMiB;
  if (damage == Damage::kHybridMbr) {
    Disk& disk = shop.AddDisk(
        {.style = Style::kGpt, .partitions = {kPrimary, kPrimary, kPrimary}, .size = size});
    const machine::Volume& first = disk.volume(0);
    const uint64_t behind = first.offset() + first.size();
    PutMbrEntry(disk, 0, 0, PARTITION_IFS, first.offset(), first.size());
    // This entry covers 32 MiB, from 5 to 37 MiB, but the hidden range runs to the end of the
    // disk. The space behind the entry must not be shown as free either.
    PutMbrEntry(disk, 0, 1, 0xEE, behind, size / 2);
    disk.Rescan();
    return {&disk, {behind, size - behind}};
  }
  if (damage == Damage::kLdmOnBasicDisk) {
    // The disk manager's partition behind the others holds volumes and a database of its own.
    Disk& disk = shop.AddDisk({.partitions = {kPrimary, kPrimary, kPrimary}, .size = size});
    const machine::Volume& last = disk.volume(2);
    const uint64_t behind = last.offset() + last.size();
    PutMbrEntry(disk, 0, 3, PARTITION_LDM, behind, size - behind);
    disk.Rescan();
    return {&disk, {behind, size - behind}};
  }
  Disk& disk = shop.AddDisk({.partitions = {kPrimary, kLogical, kLogical, kLogical}, .size = size});
  // Each logical partition has its boot record one MiB before it.
  const uint64_t last_record = disk.volume(3).offset() - kMiB;
  if (damage == Damage::kCutChain) {
    // Without the two signature bytes at 510 the last record is no longer valid. The chain ends
    // before it, and its partition drops out of the list.
    disk.WriteImage(last_record + 510, base::Bytes{0, 0});
  } else {
    // A link counts from the start of the extended partition, where the first record lies.
    PutMbrEntry(disk, last_record, 1, PARTITION_EXTENDED, 0, 2 * kMiB);
  }
  // A cut chain hides the last record and its partition, 15 to 20 MiB. With a loop nothing on the
  // disk may be shown as free, so the range covers all of it.
  const machine::Range hidden =
      damage == Damage::kCutChain ? machine::Range{last_record, 5 * kMiB} : machine::Range{0, size};
  disk.Rescan();
  return {&disk, hidden};
}

TEST_CASE_FIXTURE(Workshop,
                  "a layout that hides partitions or loops is neither shown free nor edited") {
  for (const Damage damage :
       {Damage::kCutChain, Damage::kHybridMbr, Damage::kLoop, Damage::kLdmOnBasicDisk}) {
    CAPTURE(damage);
    const auto [disk, hidden] = AddDamagedDisk(*this, damage);
    const uint64_t before = disk->Digest();
    CDrive& drive = DriveOf(*disk);
    // None of these disks has more than four partitions, so a higher count means that the model
    // followed the loop and listed some again.
    CHECK(drive.volumes.size() <= 4);
    for (const auto& region : drive.regions) {
      const bool is_free =
          region->flags.Has(RegionFlag::kUnallocated | RegionFlag::kSmallUnallocated);
      CHECK_FALSE((is_free && region->range().Overlaps(RangeAt(hidden.offset, hidden.length))));
    }
    REQUIRE(drive.volumes.size() >= 2);
    CVolume& first = *drive.volumes.front();
    CVolume& second = *drive.volumes.at(1);

    // Where the disk manager's partition lies, the model has no region to create in either.
    const NTSTATUS refusal =
        damage == Damage::kLdmOnBasicDisk ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
    // The place asked for, 60 to 62 MiB, is one that a careless reading of the table would take
    // for free.
    CHECK(Create(drive, disk->size() - 4 * kMiB, 2 * kMiB) == refusal);
    CHECK(library.SetPartitionActive(&second, true) == STATUS_UNSUCCESSFUL);
    // Behind the last partition shown lies what the list leaves out.
    CHECK(library.GrowPartition(drive.volumes.back().get(), kMiB) == STATUS_UNSUCCESSFUL);
    CHECK(library.DeletePartition(first.extents.front(), nullptr) == STATUS_UNSUCCESSFUL);
    // One digest serves for the four refusals above: none of them may have written anything.
    CHECK(disk->Digest() == before);
    pc.RemoveDisk(*disk);
  }
}

TEST_CASE_FIXTURE(Workshop, "a table whose partitions overlap is neither made active nor grown") {
  // Two primary partitions, or a logical one that runs over the next one's boot record.
  for (const bool logical : {false, true}) {
    CAPTURE(logical);
    Disk& disk = logical
                     ? AddDisk({.partitions = {kPrimary, kLogical, kLogical}, .size = 32 * kMiB})
                     : AddDisk({.partitions = {kPrimary, kPrimary}, .size = 32 * kMiB});
    const machine::Volume& first = disk.volume(0);
    if (logical) {
      // The extended partition also takes the rest of the disk, into which the last one grows.
      const machine::Volume& over = disk.volume(1);
      const uint64_t extended = over.offset() - kMiB;
      // The extended partition now reaches from 5 to 32 MiB. That leaves room behind the last
      // logical one, so its growth below is not refused for lack of space.
      PutMbrEntry(disk, 0, 1, PARTITION_XINT13_EXTENDED, extended, disk.size() - extended);
      const uint64_t next_record = disk.volume(2).offset() - kMiB;
      // The length comes to 4 MiB and 8 sectors. The partition from 6 MiB thus runs just over the
      // record at 10 MiB but ends well before the next partition at 11 MiB, so the overlap is with
      // the record alone.
      PutMbrEntry(disk, extended, 0, PARTITION_IFS, kMiB,
                  next_record + 8 * disk.sector_size() - over.offset());
    } else {
      // The second partition now lies at 2 to 10 MiB and the first at 1 to 5 MiB.
      PutMbrEntry(disk, 0, 1, PARTITION_IFS, first.offset() + kMiB, 8 * kMiB);
    }
    disk.Rescan();
    const uint64_t before = disk.Digest();

    CHECK(library.SetPartitionActive(&VolumeOf(first), true) == STATUS_UNSUCCESSFUL);
    CHECK(LastCode() == StorageError::kInvalidLayout);
    CHECK(library.GrowPartition(&VolumeOf(*disk.volumes().back()), kMiB) == STATUS_UNSUCCESSFUL);
    CHECK(LastCode() == StorageError::kInvalidLayout);
    CHECK(disk.Digest() == before);
    pc.RemoveDisk(disk);
  }
}

// The system follows the links wherever they lead; only a loop or an overlap makes a chain unsound.
TEST_CASE_FIXTURE(Workshop, "a chain of boot records out of disk order may be edited") {
  Disk& disk = AddDisk({.partitions = {kPrimary, kLogical, kLogical}, .size = 32 * kMiB});
  const uint64_t extended = disk.volume(1).offset() - kMiB;
  PutMbrEntry(disk, 0, 1, PARTITION_XINT13_EXTENDED, extended, disk.size() - extended);
  // The first record's partition moves behind the second's, and its link still leads there.
  PutMbrEntry(disk, extended, 0, PARTITION_IFS, 20 * kMiB - extended, 4 * kMiB);
  disk.Rescan();
  // Makes sure that the rearranged chain is sound in itself, so that a failure further down comes
  // from the edit.
  REQUIRE(disk.IsConsistent());
  const Ranges partitions = disk.PartitionsSeenFromOutside();

  CHECK(library.SetPartitionActive(&VolumeOf(disk.volume(0)), true) == STATUS_SUCCESS);
  CHECK(disk.PartitionsSeenFromOutside() == partitions);
  CHECK(disk.IsConsistent());
}

TEST_CASE_FIXTURE(Workshop, "any version: a partition grows into the free space behind it") {
  Disk& disk = AddDisk({.partitions = {kPrimary, {.size = 4 * kMiB, .gap = 2 * kMiB}}});
  CVolume& volume = VolumeOf(disk.volume(0));

  // The partition ends at 5 MiB and the next begins at 7 MiB, so 3 MiB is too much and 2 MiB fits
  // exactly.
  CHECK(library.GrowPartition(&volume, 3 * kMiB) == STATUS_UNSUCCESSFUL);
  // This is 2^64 less 1 MiB. Added to the length of 4 MiB it would wrap to 3 MiB and pass for a
  // smaller partition, so it has to be refused as an argument.
  CHECK(library.GrowPartition(&volume, -uint64_t{kMiB}) == STATUS_INVALID_PARAMETER);
  CHECK(library.GrowPartition(&volume, 2 * kMiB) == STATUS_SUCCESS);
  CHECK(disk.PartitionsSeenFromOutside() == Ranges{{kMiB, 6 * kMiB}, {7 * kMiB, 4 * kMiB}});
  // Looks at the region without a refresh in between, so the library must have updated its own
  // model.
  CHECK(library.FindRegionByOffset(0, kMiB)->length == 6 * kMiB);
}

TEST_CASE_FIXTURE(Workshop, "placements are rounded to the alignment and stop at the neighbour") {
  Disk& disk =
      AddDisk({.partitions = {{.size = 4 * kMiB, .gap = 8 * kMiB + kTrack}}, .size = 32 * kMiB});
  CDrive& drive = DriveOf(disk);
  drive.SetAlignment(kMiB);
  // start and size are taken by value because the call writes the placement back into them. A
  // refusal gives an empty list.
  const auto place = [&](uint64_t start, uint64_t size) {
    const NTSTATUS status =
        library.ComputePartitionPlacement(&drive, &start, &size, AlignmentKind::kPartition);
    return NT_SUCCESS(status) ? Ranges{{start, size}} : Ranges{};
  };
  CHECK(place(1, 1) == Ranges{{kMiB, kMiB}});
  // Rounded up, the size would be 8 MiB and the end 10 MiB, beyond the neighbour at 9 MiB and one
  // track. It is cut to the last aligned end before that, 9 MiB.
  CHECK(place(2 * kMiB, 7 * kMiB + 1) == Ranges{{2 * kMiB, 7 * kMiB}});
  // The largest size must not overflow when the start is added. It is cut to the 12 MiB that
  // remain.
  CHECK(place(20 * kMiB, UINT64_MAX) == Ranges{{20 * kMiB, 12 * kMiB}});
  // The start is rounded up to 10 MiB, which lies inside the neighbour, so there is no placement.
  CHECK(place(9 * kMiB + 1, 1) == Ranges{});

  const CVolume* volume = drive.volumes.front().get();
  // Sizes from one track below the volume's 4 MiB up to exactly 4 MiB match, and one byte beyond
  // either end does not.
  CHECK(library.MatchesAlignedSize(volume, 4 * kMiB));
  CHECK(library.MatchesAlignedSize(volume, 4 * kMiB - kTrack));
  CHECK_FALSE(library.MatchesAlignedSize(volume, 4 * kMiB - kTrack - 1));
  CHECK_FALSE(library.MatchesAlignedSize(volume, 4 * kMiB + 1));
}

TEST_CASE_FIXTURE(Workshop, "the trace of an operation arrives in the report") {
  CDrive& drive = DriveOf(AddDisk({.partitions = {kPrimary}, .size = 32 * kMiB}));
  // Clears what came before, so that the count of commands below covers just the two creations.
  library.ClearReport();
  REQUIRE(Create(drive, 8 * kMiB, 4 * kMiB, PARTITION_HUGE) == STATUS_SUCCESS);
  // The place is taken by now. The failed attempt must still get an entry in the report, marked as
  // failed.
  REQUIRE(Create(drive, 8 * kMiB, 4 * kMiB) != STATUS_SUCCESS);

  script::CScriptReport report;
  REQUIRE(library.Report(&report, true) == STATUS_SUCCESS);
  REQUIRE(report.GetCommands().size() == 2);
  const script::CScriptReportCommand& command = report.GetCommands().front();
  CHECK(command.GetName().str() == L"create partition");
  // Values arrive as decimal text in bytes: 32 MiB is 33554432 and 4 MiB is 4194304. The type is
  // written in decimal as well.
  CHECK(command.FindParameter(L"drive")->FindChild(L"capacity")->GetValue().str() == L"33554432");
  CHECK(command.FindParameter(L"type")->GetValue().str() == L"6");
  CHECK(command.FindParameter(L"size")->GetValue().str() == L"4194304");
  CHECK_FALSE(command.HasFailed());
  CHECK(report.GetCommands().back().HasFailed());
}

}  // namespace
}  // namespace storage
