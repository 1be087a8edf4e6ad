/*
 * Checks the wiping of cluster tips, the room between the end of a stream's data and the end of
 * its clusters. Secrets are planted there, the wipe runs on one file or walks a volume, and the
 * raw image and the live files are compared afterwards. Progress reports serve both as results and
 * as moments at which a callback stops the job or changes the file.
 */
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/io/version.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/engine/junction_swap.h"

using namespace test;

namespace {

// Two clusters of 4096 bytes hold 8192, so the tip has 8192 - 5000 = 3192 bytes.
constexpr size_t kLength = 5000;

// A read-only file of two clusters, with a secret in its tip.
struct TipFixture {
  // The snapshot is taken last, when the file is fully set up; a case that adds streams has to
  // take it again.
  TipFixture() {
    volume.WriteFile(L"file", Secret{}.Content(kLength));
    volume.SetTimes(L"file", 127000000000000000);
    volume.SetAttributes(L"file", FILE_ATTRIBUTE_READONLY);
    secret = volume.PlantInSlack(L"file");
    before = FilesOf(volume);
  }

  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Secret secret;
  Files before;
  Job job{0x11, 0x22};
};

}  // namespace

TEST_CASE_FIXTURE(TipFixture, "both: the tips of all streams are measured and wiped") {
  const base::Bytes stream = Secret{}.Content(4097);
  volume.WriteFile(L"file:stream", stream);
  volume.WriteFile(L"file:resident", "stays in the record");
  const Secret in_stream = volume.PlantInSlack(L"file:stream");
  before = FilesOf(volume);

  CHECK(AnalyzeClusterTips(job.context, volume.NtPath(L"file").c_str(), Job::Listen, &job) == kOk);
  // Both passes count. The stream of 4097 bytes leaves 8192 - 4097 = 4095, so the total is 2 *
  // 7287 = 14574; the resident stream has no clusters and adds nothing.
  CHECK(job.reports.at(0).bytes_total == 2 * (3192 + 4095));

  CHECK(job.WipeTips(volume, L"file") == kOk);
  std::vector<std::pair<uint32_t, uint64_t>> passes;
  for (const auto& report : job.ReportsOf(Operation::kWipeTips)) {
    passes.emplace_back(report.pass_index, report.bytes_total);
  }
  // A stream gets all its passes before the next one begins, and each report's total covers one
  // pass over one stream.
  CHECK((passes == decltype(passes){{1, 3192}, {2, 3192}, {1, 4095}, {2, 4095}}));
  CHECK(CountInImage(volume, {secret, in_stream}) == 0);
  CHECK(volume.ReadFile(L"file:stream") == stream);
  CHECK((FilesOf(volume) == before));
}

TEST_CASE("both: a tip of many clusters is wiped wherever they lie") {
  // 5000 ends inside a cluster, while 8192 fills two exactly, so that its tip consists of whole
  // clusters.
  for (const size_t length : {kLength, size_t{8192}}) {
    Machine pc;
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const base::Bytes content = Secret{}.Content(length);
    volume.WriteFile(L"file", content);
    // The neighbour is written after this first room of 32 KiB is taken, so the later growth to 3
    // MiB may have to go on elsewhere. A wipe that took the tip for a single run could then
    // overwrite the neighbour.
    volume.Preallocate(L"file", 8 * 4096);
    volume.WriteFile(L"neighbour", content);
    volume.Preallocate(L"file", 3 * base::kMiB);
    if (!IsVistaOrLater()) REQUIRE(volume.RangesOf(L"file").size() > 1);
    const Secret secret = volume.PlantInSlack(L"file");

    CHECK(Job{}.WipeTips(volume, L"file") == kOk);
    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK(volume.ReadFile(L"file") == content);
    CHECK(volume.ReadFile(L"neighbour") == content);
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("both: files without a tip to wipe are not written") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"whole", base::Bytes(8192, 1));
  volume.WriteFile(L"resident", "text");
  volume.PlantInSparseFile(L"sparse");
  volume.PlantInCompressedFile(L"compressed");
  Job job;
  for (const wchar_t* name : {L"whole", L"resident", L"sparse", L"compressed", L""}) {
    CHECK(job.WipeTips(volume, name) == kOk);
  }
  CHECK(pc.record().Find({Op::kWrite}).empty());
  // A file that cannot be opened must not pass for one without a tip.
  CHECK(job.WipeTips(volume, L"missing") == kFailed);
  CHECK(job.context.last_status == STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_CASE("both: a stream in its MFT record has no tip, where its place cannot be asked for too") {
  // Said to have more room than its record may hold: lengthened, it would move out of there.
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.shows_resident_allocation_in_blocks = true;
  const Secret record = volume.PlantInFile(L"record", 600);
  // As on a file system that does not tell where a stream lies.
  pc.faults().Fail({Op::kControl, FSCTL_GET_RETRIEVAL_POINTERS}, STATUS_INVALID_DEVICE_REQUEST);

  CHECK(Job{}.WipeTips(volume, L"record") == kOk);

  CHECK(pc.record().Find({Op::kWrite}).empty());
  CHECK(volume.RangesOf(L"record").empty());
  CHECK(volume.ReadFile(L"record") == record.Content(600));
}

TEST_CASE_FIXTURE(TipFixture, "both: a failure or a stop is the result, and the file is restored") {
  NTSTATUS expected = STATUS_IO_DEVICE_ERROR;
  SUBCASE("a write") { pc.faults().Fail({.op = Op::kWrite, .nth = 2}); }
  SUBCASE("the stream list") { pc.faults().Fail({Op::kQueryInformation, FileStreamInformation}); }
  SUBCASE("a stop") {
    // Stops at the first report. WipeTips returns kFailed for this as for the errors, and the
    // status tells them apart.
    job.stop_at = [](const ProgressReport&) { return true; };
    expected = kStatusStopped;
  }
  CHECK(job.WipeTips(volume, L"file") == kFailed);
  CHECK(job.context.last_status == expected);
  CHECK((FilesOf(volume) == before));
}

TEST_CASE_FIXTURE(TipFixture, "xp: tips are written through the volume" *
                                  doctest::skip(WindowsOfThisRun() != Windows::kXp)) {
  SUBCASE("with a flush after each pass") {
    CHECK(job.WipeTips(volume, L"file") == kOk);
    // One flush comes before the first pass and one after each of the two, so a pass reaches the
    // disk before the next can replace it in a cache.
    CHECK(pc.record().Passes(volume.name()) == "flush ?? flush ?? flush");
    CHECK(pc.record().Find({Op::kSetInformation}).empty());
    // The tip starts inside a sector, as 5000 = 9 * 512 + 392, so a raw write has to keep the 392
    // live bytes in front of it.
    CHECK(volume.IsFilledWith(0x22, {volume.RangesOf(L"file").at(0).offset + kLength, 3192}));
  }
  SUBCASE("but through the file when its last cluster cannot be located") {
    // The request begins with the cluster number to list from. A query from 0 goes through, while
    // one from cluster 1, where the 5000 bytes end, fails.
    pc.faults().Before({Op::kControl, FSCTL_GET_RETRIEVAL_POINTERS}, [](const Call& call) {
      return call.head.at(0) == 0 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    });
    CHECK(job.WipeTips(volume, L"file") == kOk);
    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK((FilesOf(volume) == before));
  }
  SUBCASE("but through the file when the file system keeps raw writes out") {
    volume.guards_raw_writes = true;
    CHECK(job.WipeTips(volume, L"file") == kOk);
    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK_FALSE(pc.record().Find({Op::kSetInformation}).empty());
    CHECK((FilesOf(volume) == before));
  }
  SUBCASE("and no longer once the file has grown into its tip") {
    // Serves as a hook in the middle of the wipe and returns false, so nothing is stopped. The job
    // itself must notice that bytes 5000 to 5007 now belong to the file.
    job.stop_at = [&](const ProgressReport&) {
      volume.WriteFileAt(L"file", kLength, AsBytes("appended"));
      return false;
    };
    CHECK(job.WipeTips(volume, L"file") == kFailed);
    CHECK(volume.ReadText(L"file").ends_with("appended"));
  }
}

TEST_CASE("both: a volume's walk counts its objects, and goes on after one that fails") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  for (const wchar_t* path : {L"busy", L"folder\\file"}) volume.WriteFile(path, "text");
  const Secret secret = volume.PlantInSlack(L"folder\\file");
  pc.faults().Fail({.op = Op::kOpen, .name = L"\\busy"}, STATUS_SHARING_VIOLATION);
  Job job;
  CHECK(WipeVolumeClusterTips(job.context, volume.name().c_str(), Job::Listen, &job, false) ==
        kFailed);
  CHECK(job.context.last_status == STATUS_SHARING_VIOLATION);
  CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(job.reports.back().bytes_total == 3);
  CHECK(job.context.items_done == 0);
}

TEST_CASE("both: a folder replaced by a junction during the walk leads nowhere else") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  for (const wchar_t* path : {L"tree\\sub\\a", L"tree\\sub\\b"}) {
    volume.WriteFile(path, Secret{}.Content(kLength));
    // Skipping the 8 characters of the folder path leaves the file's name with its backslash, so
    // both volumes hold files of the same names.
    other.WriteFile(std::wstring{L"target"} + (path + 8), Secret{}.Content(kLength));
  }
  const Secret secrets[] = {volume.PlantInSlack(L"tree\\sub\\a"),
                            volume.PlantInSlack(L"tree\\sub\\b")};
  other.PlantInSlack(L"target\\a");
  other.PlantInSlack(L"target\\b");
  const uint64_t digest = other.Digest();
  Job job;
  bool swapped = false;
  // Swaps the folder once, just before it is listed for wiping. std::exchange stands last in the
  // condition because it sets the flag as soon as it is evaluated.
  pc.faults().Before({Op::kQueryDirectory}, [&](const machine::Call& call) {
    if (!test::NamesTreeSub(call) || job.context.operation != Operation::kWipeTips ||
        std::exchange(swapped, true)) {
      return STATUS_SUCCESS;
    }
    test::SwapTreeSubForJunction(volume, other.NtPath(L"target"));
    return STATUS_SUCCESS;
  });

  CHECK(WipeVolumeClusterTips(job.context, volume.name().c_str(), Job::Listen, &job, false) == kOk);

  // Without the swap, the unchanged digest would prove nothing.
  CHECK(swapped);
  CHECK(other.Digest() == digest);
  CHECK(CountInImage(volume, {secrets[0], secrets[1]}) == 0);
  CHECK(volume.IsConsistent());
}
