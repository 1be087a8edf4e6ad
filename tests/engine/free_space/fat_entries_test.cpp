/*
 * Checks how deleted directory entries on FAT volumes are counted and wiped, and when the wipe
 * must refuse. The cases start from a sound volume, in part change single fields of its boot
 * sector, allocation table or entries, and then run CountFatEntries or Job::WipeEntries. On a
 * sound volume the deleted names must go and live files stay. Where folders could lead into file
 * data, or the lock is refused, the recorded calls must show no write to the volume.
 */
#include "engine/fat/directory_entry.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/machine/hardware/drives.h"

// After the Windows headers, which it needs.
#include <ntddscsi.h>

using namespace test;

namespace {

// A FAT16 volume with a deleted file in its root and one in a folder.
struct FatFixture {
  // DATA.BIN begins with the deleted mark and text, as a deleted entry would, so a wipe that took
  // its clusters for a folder would destroy live data. The deleted files lie in the root, a fixed
  // area on FAT16, and in a folder made of clusters.
  FatFixture() {
    volume.WriteFile(L"DATA.BIN", base::Bytes(2048, kDeletedMark));
    volume.WriteFileAt(L"DATA.BIN", 1, AsBytes("looks like a deleted entry"));
    volume.WriteFile(L"FOLDER\\INNER\\LIVE.TXT", "text");
    secrets = {volume.PlantInDeletedFile(100), volume.PlantInDeletedFile(100, L"FOLDER")};
  }

  // The name is given as stored on disk: 11 characters, padded with blanks and without the dot.
  // The low half of the cluster number is enough, as FAT16 has no more than 16 bits.
  uint16_t ClusterOf(std::string_view short_name) const {
    return Peek<DirectoryEntry>(volume, EntryOf(volume, short_name)).first_cluster_low;
  }

  void SetCluster(std::string_view short_name, uint16_t cluster) {
    Poke(volume, EntryOf(volume, short_name) + offsetof(DirectoryEntry, first_cluster_low),
         cluster);
  }

  // A FAT16 table entry has two bytes, so that of cluster 5 lies 10 bytes into the table. The
  // change goes to the first table alone.
  void SetNext(uint16_t cluster, uint16_t next) {
    Poke(volume, FirstFatOf(volume) + cluster * 2, next);
  }

  size_t NamesInFolders() const {
    return std::ranges::count_if(secrets, [&](const Secret& s) { return volume.ListsName(s); });
  }

  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  std::vector<Secret> secrets;
  Job job;
};

}  // namespace

TEST_CASE_FIXTURE(FatFixture, "the entries that are counted are wiped, and only once") {
  REQUIRE(NamesInFolders() == 2);
  CHECK(CountFatEntries(job.context, volume.name().c_str(), Job::Listen, &job) == kOk);
  // Each deleted file left three entries, which makes 6. The eight live ones are DATA.BIN, FOLDER,
  // INNER, LIVE.TXT and the two dot entries of each folder, which makes 14 in all.
  CHECK(job.context.items_done == 6);
  CHECK(job.context.items_total == 14);
  CHECK(pc.record().Find({Op::kWrite}).empty());

  CHECK(job.WipeEntries(volume) == kOk);
  CHECK(job.context.items_done == 6);
  CHECK(job.reports.back().item_finished);
  CHECK(NamesInFolders() == 0);
  // The three entries behind FOLDER get the deleted mark and not zeros, because a zero first byte
  // would end the folder there and hide any live entry that follows.
  CHECK(volume.IsFilledWith(kDeletedMark,
                            {EntryOf(volume, "FOLDER     ") + kFatEntrySize, 3 * kFatEntrySize}));
  // Nor does the file system write back the folders that it read before the lock.
  volume.WriteFile(L"FOLDER\\LATER.TXT", "changes the folder");
  CHECK(NamesInFolders() == 0);

  // Entries that are already filled must be recognised, so a second run has nothing to write.
  pc.record().Clear();
  CHECK(job.WipeEntries(volume) == kOk);
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE_FIXTURE(FatFixture, "what lies behind a folder's end marker is wiped, and stays unseen") {
  const Files before = FilesOf(volume);
  const uint64_t live = EntryOf(volume, "LIVE    TXT");
  DirectoryEntry ghost = Peek<DirectoryEntry>(volume, EntryOf(volume, "FOLDER     "));
  // The intact copy goes two slots behind LIVE.TXT before its first byte becomes the end marker
  // for the slot between them. The file system stops at that marker and does not see the copy.
  Poke(volume, live + 2 * kFatEntrySize, ghost);
  ghost.name[0] = kEndOfFolderMark;
  Poke(volume, live + kFatEntrySize, ghost);

  CHECK(job.WipeEntries(volume) == kOk);
  // Zeros are needed here: with the deleted mark in the first slot, the file system would read on
  // past the old end.
  CHECK(volume.IsFilledWith(0, {live + kFatEntrySize, 2 * kFatEntrySize}));
  CHECK((FilesOf(volume) == before));
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(FatFixture, "a deleted folder is not entered, for its clusters may be a file's") {
  const uint64_t entry = EntryOf(volume, "FOLDER     ");
  const Range cluster = volume.RangesOf(L"FOLDER").at(0);
  const uint64_t digest = volume.Digest(cluster);
  Poke(volume, entry, kDeletedMark);
  CHECK(CountFatEntries(job.context, volume.name().c_str(), nullptr, nullptr) == kOk);
  // These are the three entries of the deleted file in the root and FOLDER's own; the three inside
  // FOLDER are no longer reached.
  CHECK(job.context.items_done == 4);
  CHECK(job.WipeEntries(volume) == kOk);
  CHECK(volume.Digest(cluster) == digest);
}

TEST_CASE("both: a live folder that looks like garbage is walked all the same") {
  // The month lies in bits 5 to 8 of the date, and setting the bits of 13 there gives 13 or 15,
  // whatever it was. Tenths run from 0 to 199, and neither character is allowed in a short name. A
  // walk that skipped such a folder would leave its deleted names behind.
  const std::vector<std::pair<std::string, void (*)(DirectoryEntry&)>> oddities{
      {"created in month 13", [](DirectoryEntry& e) { e.creation_date |= 13 << 5; }},
      {"with 200 tenths", [](DirectoryEntry& e) { e.creation_tenths = 200; }},
      {"with a '+' in its name", [](DirectoryEntry& e) { e.name[3] = '+'; }},
      {"with a ';' in its name", [](DirectoryEntry& e) { e.name[3] = ';'; }}};
  for (const Format format : {Format::kFat12, Format::kFat16, Format::kFat32}) {
    for (const auto& [oddity, apply] : oddities) {
      CAPTURE(format);
      CAPTURE(oddity);
      Machine pc;
      Volume& volume = pc.AddVolume(format);
      volume.WriteFile(L"FOLDER\\INNER\\LIVE.TXT", "text");
      const std::vector secrets{volume.PlantInDeletedFile(100, L"FOLDER\\INNER"),
                                volume.PlantInDeletedFile(100, L"FOLDER")};
      REQUIRE(std::ranges::all_of(secrets, [&](const Secret& s) { return volume.ListsName(s); }));
      // The entry is spoiled only after the planting, whose paths lead through FOLDER by name.
      const uint64_t place = EntryOf(volume, "FOLDER     ");
      DirectoryEntry entry = Peek<DirectoryEntry>(volume, place);
      apply(entry);
      Poke(volume, place, entry);

      Job job;
      CHECK(job.WipeEntries(volume) == kOk);
      CHECK(job.context.items_done == 6);
      CHECK(std::ranges::none_of(secrets, [&](const Secret& s) { return volume.ListsName(s); }));
      CHECK(Peek<DirectoryEntry>(volume, place) == entry);
    }
  }
}

TEST_CASE("a deleted entry in a folder's last slot is wiped, in the root and below it") {
  for (const Format format : {Format::kFat12, Format::kFat16, Format::kFat32}) {
    for (const std::wstring folder : {L"", L"FOLDER"}) {
      CAPTURE(format);
      CAPTURE(folder);
      Machine pc;
      Volume& volume = pc.AddVolume(format);
      volume.WriteFile(L"FOLDER\\LIVE.TXT", "text");
      Range slots{};
      // On FAT12 and FAT16 the root is a fixed area that ends where the data begin: 512 entries of
      // 32 bytes would start 16384 bytes before data_offset. On FAT32 it lies in clusters like
      // other folders, so its ranges can be asked for.
      if (folder.empty() && format != Format::kFat32) {
        const uint64_t root_entries = Peek<uint16_t>(volume, kRootEntriesField);
        slots = {volume.data_offset() - root_entries * kFatEntrySize, root_entries * kFatEntrySize};
      } else {
        slots = volume.RangesOf(folder).back();
      }
      // Every slot behind the live entries holds a deleted one, so the folder has no end marker.
      const uint64_t live_end =
          EntryOf(volume, folder.empty() ? "FOLDER     " : "LIVE    TXT") + kFatEntrySize;
      DirectoryEntry deleted{};
      std::ranges::copy(std::string_view{"\xE5ILLER  BIN"}, deleted.name.begin());
      for (uint64_t slot = live_end; slot < slots.offset + slots.length; slot += kFatEntrySize) {
        Poke(volume, slot, deleted);
      }
      // The literal is split because A is a hex digit and would be read as part of the escape
      // before it. The last slot gets its own name to tell it from the others.
      std::ranges::copy(std::string_view{"\xE5"
                                         "ASTSLOTBIN"},
                        deleted.name.begin());
      const uint64_t last = slots.offset + slots.length - kFatEntrySize;
      Poke(volume, last, deleted);
      REQUIRE(volume.FindInImage(AsBytes("ASTSLOTBIN")).size() == 1);

      Job job;
      CHECK(job.WipeEntries(volume) == kOk);
      CHECK(volume.IsFilledWith(kDeletedMark, {last, kFatEntrySize}));
      CHECK(volume.FindInImage(AsBytes("ILLER  BIN")).empty());
      CHECK(volume.ReadText(L"FOLDER\\LIVE.TXT") == "text");
      CHECK(volume.IsConsistent());
    }
  }
}

// Each subcase damages a fresh fixture, and the checks at the end hold for all of them. Damage
// found halfway would come too late for entries already overwritten, so the volume has to be
// examined before the first write.
TEST_CASE_FIXTURE(FatFixture, "a damaged volume gives an error, and is not written at all") {
  const uint16_t folder = ClusterOf("FOLDER     ");
  SUBCASE("a chain in a circle") { SetNext(folder, folder); }
  SUBCASE("a chain into a file") { SetNext(folder, ClusterOf("DATA    BIN") + 1); }
  SUBCASE("a chain into a file whose entry looks like garbage") {
    Poke(volume, EntryOf(volume, "DATA    BIN") + offsetof(DirectoryEntry, creation_date),
         uint16_t{13 << 5});
    SetNext(folder, ClusterOf("DATA    BIN") + 1);
  }
  SUBCASE("a chain into a file whose own chain was cut") {
    SetNext(folder, ClusterOf("DATA    BIN") + 1);
    // Ends the file's chain after one cluster, so the two chains no longer meet. The file's size
    // of 2048 bytes still shows that it had more.
    SetNext(ClusterOf("DATA    BIN"), 0xFFFF);
  }
  SUBCASE("a chain into free space") { SetNext(folder, 1000); }
  // A FAT16 chain ends with values from 0xFFF8 up, so 0xFFF0 reads as cluster 65520, which lies
  // beyond this volume.
  SUBCASE("a chain off the volume") { SetNext(folder, 0xFFF0); }
  // Followed blindly, FOLDER and INNER would lead to each other without end.
  SUBCASE("a folder within itself") { SetCluster("INNER      ", folder); }
  SUBCASE("a folder without a cluster") { SetCluster("INNER      ", 0); }
  SUBCASE("a file marked as a folder") {
    Poke(volume, EntryOf(volume, "DATA    BIN") + offsetof(DirectoryEntry, attributes),
         uint8_t{FILE_ATTRIBUTE_DIRECTORY});
  }
  SUBCASE("a file that looks like garbage, marked as a folder") {
    Poke(volume, EntryOf(volume, "DATA    BIN") + offsetof(DirectoryEntry, attributes),
         uint8_t{FILE_ATTRIBUTE_DIRECTORY});
    Poke(volume, EntryOf(volume, "DATA    BIN") + offsetof(DirectoryEntry, creation_tenths),
         uint8_t{200});
  }
  SUBCASE("a table that is not where the boot sector says") {
    Poke<uint16_t>(volume, kReservedSectorsField,
                   Peek<uint16_t>(volume, kReservedSectorsField) + 1);
  }
  SUBCASE("a root folder over the second table and the data, and sectors beyond the volume") {
    // The clusters stay as many as the file system counts, and no folder is loaded from beyond.
    Poke(volume, EntryOf(volume, "FOLDER     "), kDeletedMark);
    // 16384 entries of 32 bytes take 1024 sectors. If the root had 512 before, the 15872 new ones
    // take 992 sectors, and the total grows by as many.
    const uint16_t more_entries = 0x4000 - Peek<uint16_t>(volume, kRootEntriesField);
    Poke<uint16_t>(volume, kRootEntriesField, 0x4000);
    Poke<uint16_t>(volume, kTotalSectorsField,
                   Peek<uint16_t>(volume, kTotalSectorsField) + more_entries * kFatEntrySize / 512);
  }
  SUBCASE("tables too small for the clusters") {
    // The root folder grows by what the tables lose, so the clusters lie where they did.
    const uint16_t sectors_per_fat = Peek<uint16_t>(volume, kSectorsPerFatField);
    // Rounds up, so 9 sectors would lose 5 and keep 4. With two tables and 16 entries to a sector,
    // the root would then grow by 2 * 5 * 16 = 160 entries.
    const uint16_t lost = sectors_per_fat - sectors_per_fat / 2;
    Poke<uint16_t>(volume, kSectorsPerFatField, sectors_per_fat - lost);
    Poke<uint16_t>(volume, kRootEntriesField,
                   Peek<uint16_t>(volume, kRootEntriesField) + 2 * lost * 512 / kFatEntrySize);
  }
  SUBCASE("fewer clusters than the file system counts") {
    Poke<uint16_t>(volume, kTotalSectorsField, Peek<uint16_t>(volume, kTotalSectorsField) - 100);
  }
  CHECK(job.WipeEntries(volume) == kOpenFailed);
  CHECK(job.context.last_status != STATUS_SUCCESS);
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

// Written without the lock, a folder's sector could lose an entry that a file made meanwhile, and
// the file system could write back what it read of the folder before.
TEST_CASE_FIXTURE(FatFixture,
                  "both: without the lock nothing is written, whatever the caller says") {
  volume.in_use = true;
  SUBCASE("the caller overrules the lock") {
    CHECK(job.WipeEntries(volume, /*force=*/true) == kLockRefused);
  }
  SUBCASE("the caller goes on without the lock") {
    // The answer to go on is not accepted for this step: the result stays kLockRefused, and no
    // dismount is tried without the lock.
    job.context.SetRetryCallback([](uint32_t) { return kGoOnWithoutLock; });
    CHECK(job.WipeEntries(volume) == kLockRefused);
    CHECK(pc.record().Find({Op::kControl, FSCTL_DISMOUNT_VOLUME}).empty());
  }
  CHECK(job.context.last_status == STATUS_ACCESS_DENIED);
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
  CHECK(NamesInFolders() == 2);
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(FatFixture, "a failed write, a stop and a refused lock are the result") {
  SUBCASE("write") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 1});
    CHECK(job.WipeEntries(volume) == kFailed);
    CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
    // One name is gone and one is left, so what was wiped before the job ended is not put back.
    CHECK(NamesInFolders() == 1);
  }
  SUBCASE("stop") {
    job.stop_at = [](const ProgressReport& report) { return report.items_done == 2; };
    CHECK(job.WipeEntries(volume) == kStopped);
    CHECK(NamesInFolders() == 1);
  }
  SUBCASE("lock") {
    volume.in_use = true;
    CHECK(job.WipeEntries(volume) == kLockRefused);
    CHECK(NamesInFolders() == 2);
  }
  // However the job ended, it must have given the lock back.
  CHECK_FALSE(volume.IsLocked());
}

// Before XP a diskette tells its length neither as a device nor as a partition; only its medium's
// geometry does. A volume that tells none at all cannot show that its boot sector fits it.
TEST_CASE("2000: a diskette's boot sector must fit the medium, whose geometry tells its length" *
          doctest::skip(WindowsOfThisRun() != Windows::k2000)) {
  Machine pc;
  Volume& volume = pc.Equipment<Drives>().AddFloppyDrive().Insert(Format::kFat12);
  volume.WriteFile(L"DATA.BIN", base::Bytes(2048, kDeletedMark));
  volume.WriteFileAt(L"DATA.BIN", 1, AsBytes("looks like a deleted entry"));
  const Secret deleted = volume.PlantInDeletedFile(100);
  const Files before = FilesOf(volume);
  Job job;
  SUBCASE("a sound diskette") {
    CHECK(job.WipeEntries(volume) == kOk);
    CHECK_FALSE(volume.ListsName(deleted));
    CHECK((FilesOf(volume) == before));
  }
  SUBCASE("a root folder over the files, and sectors beyond the medium") {
    // The clusters stay as many as the file system counts.
    constexpr uint16_t kMoreEntries = 512;
    // 512 more entries take 512 * 32 / 512 = 32 sectors, and the total grows by as many. The
    // cluster count stays right, so it is the size of the medium that gives the damage away.
    const uint16_t root_entries = Peek<uint16_t>(volume, kRootEntriesField);
    const uint16_t total_sectors = Peek<uint16_t>(volume, kTotalSectorsField);
    Poke<uint16_t>(volume, kRootEntriesField, root_entries + kMoreEntries);
    Poke<uint16_t>(volume, kTotalSectorsField, total_sectors + kMoreEntries * kFatEntrySize / 512);
    CHECK(job.WipeEntries(volume) == kOpenFailed);
    CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
    CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
    // The old values go back before the comparison, as the files would otherwise be sought 32
    // sectors too far on.
    Poke<uint16_t>(volume, kRootEntriesField, root_entries);
    Poke<uint16_t>(volume, kTotalSectorsField, total_sectors);
    CHECK((FilesOf(volume) == before));
  }
  SUBCASE("a medium that tells no size") {
    // With both requests refused no length can be learned. The wipe still refuses, but with a
    // status other than the one for damage, since none has been shown.
    for (const ULONG code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_SCSI_PASS_THROUGH}) {
      pc.faults().Fail({.op = Op::kControl, .code = code}, STATUS_INVALID_DEVICE_REQUEST);
    }
    CHECK(job.WipeEntries(volume) == kOpenFailed);
    CHECK(job.context.last_status == STATUS_UNRECOGNIZED_VOLUME);
    CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
    CHECK(volume.ListsName(deleted));
  }
}

// Picks the cases by the prefix of their names; its own name lacks it, so it does not run itself
// again.
TEST_CASE("the same as Windows 2000") { CHECK(PassesAs(Windows::k2000, L"2000:*")); }
