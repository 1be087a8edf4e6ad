/*
 * Runs the whole free-space wipe, and some of the volume and list calls below it, on test volumes.
 * The main cases write live files, plant secrets, require that these can be found, take a snapshot
 * of the live files, run the job and then compare image, files and status. CheckWholeWipe holds
 * that sequence for each layout; other cases bring about one refusal, failure or stop and check
 * which result reaches the caller. Faults are switched on after the setup, so that they do not hit
 * it.
 */
#include "base/text.h"
#include "engine/ntfs/mft_record.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/machine/hook.h"

using namespace test;

namespace {

struct Layout {
  Format format;
  uint32_t cluster_size;
  uint32_t sector_size = 512;
  int mft_pieces = 0;
};

// Whether the first record of the MFT has to name others that hold the rest of its attributes.
bool HasAttributeList(const Volume& volume) {
  const uint64_t record = volume.RangesOf(L"$MFT").at(0).offset;
  // The 16-bit field at byte 20 of an NTFS file record is the offset of its first attribute. Each
  // attribute starts with its type and its length, 32 bits each, so adding the length leads to the
  // next one.
  for (uint64_t at = record + Peek<uint16_t>(volume, record + 20);
       Peek<uint32_t>(volume, at) != kNoAttribute; at += Peek<uint32_t>(volume, at + 4)) {
    if (Peek<uint32_t>(volume, at) == kAttributeListAttribute) return true;
  }
  return false;
}

// The lengths 150100 and 9001 are no multiple of a cluster in the layouts below, so both files
// leave slack to plant in: with 4096-byte clusters 9001 bytes take three, and 12288 - 9001 = 3287
// bytes are left over.
void WriteLiveFiles(Volume& volume) {
  volume.WriteFile(L"docs\\tiny.txt", "small enough for a record");
  volume.WriteFile(L"docs\\deep\\a scattered file.bin", Secret{}.Content(150100));
  volume.Fragment(L"docs\\deep\\a scattered file.bin");
  volume.WriteFile(L"docs\\protected.bin", Secret{}.Content(9001));
  volume.SetTimes(L"docs\\protected.bin", 127000000000000000);
  volume.SetAttributes(L"docs\\protected.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
}

// `in_use` refuses the lock, which from Vista on leads to the MFT being filled.
void CheckWholeWipe(const Layout& layout, bool in_use) {
  CAPTURE(layout.format);
  CAPTURE(layout.cluster_size);
  CAPTURE(layout.sector_size);
  Machine pc;
  Volume& volume = pc.AddVolume({.format = layout.format, .cluster_size = layout.cluster_size},
                                layout.sector_size);
  if (layout.mft_pieces != 0) volume.FragmentMft(layout.mft_pieces);
  // So many pieces that their runs go on in another record.
  if (layout.format == Format::kNtfs)
    REQUIRE(HasAttributeList(volume) == (layout.mft_pieces > 100));
  WriteLiveFiles(volume);
  const Secret name;
  volume.WriteFile(L"docs\\" + name.FileName(), "only the name is secret");
  // On NTFS 400 bytes can stay inside an MFT record while 100000 need clusters, so the records and
  // the free clusters both have something to lose.
  std::vector<Secret> secrets = PlantInDeletedFiles(volume, {400, 100000});
  volume.Delete(L"docs\\" + name.FileName());
  secrets.push_back(volume.PlantInSlack(L"docs\\protected.bin"));
  secrets.push_back(volume.PlantInSlack(L"docs\\deep\\a scattered file.bin"));
  // A secret that was never planted is also absent afterwards, so without these requirements a
  // wipe that does nothing could pass.
  REQUIRE(CountInImage(volume, secrets) == secrets.size());
  REQUIRE(volume.FreeSpaceHolds(secrets[1]));
  REQUIRE(volume.ListsName(name));
  const Files before = FilesOf(volume);

  volume.in_use = in_use;
  Job job;
  // A refused lock still ends in kOk here, because in_use is set for NTFS layouts alone; a FAT
  // volume in use gives kLockRefused, as a later case checks.
  CHECK(job.WipeAll(volume) == kOk);
  CHECK(job.context.last_status == STATUS_SUCCESS);

  for (size_t i = 0; i < secrets.size(); ++i) CHECK_MESSAGE(!volume.ImageHolds(secrets[i]), i);
  CHECK_FALSE(volume.ListsName(name));
  // The inner parentheses hand doctest a plain bool, so it does not take the comparison apart to
  // print both snapshots.
  CHECK((FilesOf(volume) == before));
  CHECK(volume.IsConsistent());
  if (layout.format == Format::kNtfs) CHECK(MftRecordsAreWhole(volume));
}

constexpr Layout kNtfsLayouts[] = {{Format::kNtfs, 512, 512, 250},
                                   {Format::kNtfs, 4096, 512, 3},
                                   {Format::kNtfs, 4096, 4096},
                                   {Format::kNtfs, 65536}};
constexpr Layout kFatLayouts[] = {{Format::kFat12, 2048},
                                  {Format::kFat16, 1024},
                                  {Format::kFat16, 4096, 4096},
                                  {Format::kFat32, 512}};

}  // namespace

// The patterns match names of test cases, so a case renamed without its prefix drops out of this
// run. This one has neither prefix and so does not start itself again.
TEST_CASE("the same as XP") { CHECK(PassesAs(Windows::kXp, L"both:*,xp:*")); }

TEST_CASE("both: all that was deleted goes, and every live file stays as it was") {
  for (const Layout& layout : kNtfsLayouts) CheckWholeWipe(layout, false);
  for (const Layout& layout : kFatLayouts) CheckWholeWipe(layout, false);
}

TEST_CASE("an NTFS volume that cannot be locked has its records filled instead") {
  for (const Layout& layout : kNtfsLayouts) CheckWholeWipe(layout, true);
}

TEST_CASE("both: the clusters of another file system are reached only through files") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  WriteLiveFiles(volume);
  const std::vector secrets{volume.PlantInSlack(L"docs\\protected.bin"), volume.PlantInFreeSpace()};
  const Files before = FilesOf(volume);
  const Hook disguise = Intercept<decltype(NtQueryVolumeInformationFile)>(
      L"ntdll.dll", "NtQueryVolumeInformationFile",
      [](auto original, HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length, auto kind) {
        const NTSTATUS status = original(file, io, buffer, length, kind);
        // Turns the reported name FAT into XAT, so that it is no longer a known one. The buffer
        // holds such a name only after a successful query of this kind.
        if (status == STATUS_SUCCESS && kind == FileFsAttributeInformation) {
          static_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(buffer)->FileSystemName[0] = L'X';
        }
        return status;
      });

  Job job;
  CHECK(WipeVolumeFreeSpace(job.context, volume.name().c_str(), true, false, true, false, nullptr,
                            nullptr, false) == kOk);
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK((FilesOf(volume) == before));
  CHECK(volume.IsConsistent());
}

TEST_CASE("both: a step that failed is the result, although the later ones run") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  const Secret secret = volume.PlantInFreeSpace();
  volume.in_use = true;
  Job job;
  CHECK(job.WipeAll(volume) == kLockRefused);
  CHECK(job.context.last_status == STATUS_ACCESS_DENIED);
  CHECK_FALSE(volume.ImageHolds(secret));
}

TEST_CASE("a list goes on after a failure, and takes unpartitioned regions too") {
  Machine pc;
  Disk& disk = pc.AddDisk({.partitions = {{.format = Format::kFat12, .gap = base::kMiB}}});
  const Range gap{base::kMiB, base::kMiB};
  const Secret secret = disk.volume(0).PlantInFreeSpace();
  // The first target does not exist, the second is a region and the third a real volume. The
  // region's text names a device, the disk, the offset and the length, the last two being 1048576
  // here.
  TextList targets;
  targets.AppendCopy(L"\\Device\\HarddiskVolume99");
  targets.AppendCopy(base::Format(L";\\Device\\unused;%s;%I64u;%I64u;", disk.NtPath().c_str(),
                                  gap.offset, gap.length));
  targets.AppendCopy(disk.volume(0).NtPath());
  Job job;
  const auto run = [&] {
    return WipeFreeSpaceList(job.context, &targets, false, false, true, true, Job::Listen, &job,
                             false);
  };

  CHECK(run() == kOpenFailed);
  CHECK(job.context.last_status != STATUS_SUCCESS);
  CHECK(disk.IsFilledWith(0xA5, gap));
  CHECK_FALSE(disk.ImageHolds(secret));
  // The target that failed to open reports the same 10 as the volume that was wiped, so the
  // failure has to be read from the result and last_status.
  std::vector<NTSTATUS> finished;
  for (const auto& report : job.ReportsOf(Operation::kItemEnd)) finished.push_back(report.status);
  CHECK(finished == std::vector<NTSTATUS>{10, 12, 10});

  job.reports.clear();
  // Stops in the region, so the volume after it must not be begun. The first target fails to open
  // again, but the stop outranks that failure in the result.
  job.stop_at = [](const auto& report) { return report.operation == Operation::kWipeRange; };
  CHECK(run() == kStopped);
  CHECK(job.ReportsOf(Operation::kWipeFreeClusters).empty());
}

TEST_CASE("without passes nothing is opened") {
  Machine pc;
  const Volume& volume = pc.AddVolume(Format::kFat12);
  // Job{} would pick the default constructor; the spelled-out empty list makes a job that really
  // has no passes.
  Job job{std::initializer_list<int>{}};
  for (const Result result :
       {job.WipeAll(volume), job.WipeClusters(volume), job.WipeRecords(volume),
        job.FillRecords(volume), job.WipeTips(volume, L"file")}) {
    CHECK(result == kNoPasses);
  }
  CHECK(pc.record().All().empty());
}

// The file system then keeps what it read before the lock, and may write it back.
TEST_CASE("both: a dismount that fails after raw writes is the step's failure") {
  struct Step {
    const char* name;
    Format format;
    Result (Job::*run)(const Volume&, bool);
  };
  const auto clusters = [](Job& job, const Volume& volume) { return job.WipeClusters(volume); };
  std::vector<Step> steps = {{"records", Format::kNtfs, &Job::WipeRecords},
                             {"entries", Format::kFat16, &Job::WipeEntries}};
  for (const Step& step : steps) {
    CAPTURE(step.name);
    Machine pc;
    Volume& volume = pc.AddVolume(step.format);
    pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME});
    Job job;
    CHECK((job.*step.run)(volume, false) == kFailed);
    CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
    CHECK_FALSE(volume.IsLocked());
  }
  // Only before Vista are free clusters written through the volume.
  if (WindowsOfThisRun() == Windows::kVista) return;
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME});
  Job job;
  CHECK(clusters(job, volume) == kFailed);
  CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
  CHECK_FALSE(volume.IsLocked());
}

TEST_CASE("both: the tips are not wiped by a listing that the entries step refuses") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"FOLDER\\INNER\\LIVE.TXT", "text");
  volume.WriteFile(L"DATA.BIN", base::Bytes(4 * volume.cluster_size(), 'x'));
  // Lets the file system read data of DATA.BIN as the folder INNER, which the appearance of
  // GHOST.TXT confirms. The expected content is read after this call, as the call may change it.
  ListFileAsFolder(volume, "INNER      ", L"DATA.BIN", "DATA    BIN");
  const base::Bytes data = volume.ReadFile(L"DATA.BIN");
  REQUIRE(volume.Exists(L"FOLDER\\INNER\\GHOST.TXT"));

  Job job;
  // doctest runs the case anew for each subcase, so both start from a fresh volume and share the
  // checks at the end.
  SUBCASE("the tips alone") {
    CHECK(WipeVolumeClusterTips(job.context, volume.NtPath().c_str(), Job::Listen, &job, false) ==
          kFailed);
  }
  // The entries step refuses the volume too, and that ends the job.
  SUBCASE("all steps") { CHECK(job.WipeAll(volume) == kOpenFailed); }
  CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
  CHECK(volume.ReadFile(L"DATA.BIN") == data);
}
