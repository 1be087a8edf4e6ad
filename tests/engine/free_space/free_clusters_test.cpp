#include "engine/io/version.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/support/leftovers.h"

using namespace test;

namespace {

uint64_t FreeClusters(const Volume& volume) {
  uint64_t bytes = 0;
  for (const Range& range : volume.FreeRanges()) bytes += range.length;
  return bytes / volume.cluster_size();
}

// What puts a chunk in its place on this Windows.
Match ChunkCall(int nth) {
  if (IsVistaOrLater()) return {.op = Op::kControl, .code = FSCTL_MOVE_FILE, .nth = nth};
  return {.op = Op::kWrite, .nth = nth};
}

// Whether no free cluster is all one value after a random pass, as the old content or a chunk that
// was never made would be. Two may be alike: the fill file leaves a copy of its last chunk behind.
bool NoFreeClusterIsUniform(const Volume& volume) {
  const size_t cluster = volume.cluster_size();
  for (const Range& range : volume.FreeRanges()) {
    for (uint64_t at = 0; at < range.length;) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(range.length - at, base::kMiB));
      const base::Bytes bytes = volume.ReadImage(range.offset + at, length);
      for (size_t start = 0; start + cluster <= bytes.size(); start += cluster) {
        const auto block = std::span{bytes}.subspan(start, cluster);
        if (std::ranges::all_of(block, [&](uint8_t byte) { return byte == block[0]; }))
          return false;
      }
      at += length;
    }
  }
  return true;
}

// The wipe of the free clusters takes the volume for damaged, and writes nothing to it.
void CheckRefusedUnwritten(Machine& pc, Volume& volume) {
  pc.record().Clear();
  Job job{0x11};
  CHECK(job.WipeClusters(volume) == kOpenFailed);
  CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
}

}  // namespace

TEST_CASE("both: every free cluster ends with the last pass's pattern") {
  for (const Format format : {Format::kNtfs, Format::kFat12}) {
    for (const uint64_t clusters_left : {UINT64_MAX, uint64_t{9}}) {
      CAPTURE(format);
      CAPTURE(clusters_left);
      Machine pc;
      Volume& volume = pc.AddVolume(format);
      volume.WriteFile(L"scattered", Secret{}.Content(40000));
      volume.Fragment(L"scattered");
      volume.WriteFile(L"ballast", "");
      if (const uint64_t free = FreeClusters(volume); free > clusters_left) {
        volume.SetLength(L"ballast", (free - clusters_left) * volume.cluster_size());
      }
      const Files before = FilesOf(volume);

      CHECK(Job{0x11}.WipeClusters(volume) == kOk);
      CHECK(volume.FreeSpaceIsFilledWith(0x11));
      CHECK(Job{0x22, Job::kRandom, 0x33}.WipeClusters(volume) == kOk);
      CHECK(volume.FreeSpaceIsFilledWith(0x33));
      const Secret secret = volume.PlantInFreeSpace();
      CHECK(Job{Job::kRandom}.WipeClusters(volume) == kOk);
      CHECK_FALSE(volume.ImageHolds(secret));
      CHECK(NoFreeClusterIsUniform(volume));
      CHECK((FilesOf(volume) == before));
      CHECK(volume.IsConsistent());
    }
  }
}

TEST_CASE("a volume that compresses new files is wiped all the same") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.MakeCompressed(L"");
  volume.WriteFile(L"file", base::Bytes(20000));
  REQUIRE((volume.State(L"file").attributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
  volume.PlantInFreeSpace();
  CHECK(Job{0x00}.WipeClusters(volume) == kOk);
  CHECK(volume.FreeSpaceIsFilledWith(0x00));
}

TEST_CASE("both: a full volume gets the end of each pass reported, and no write") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat12);
  volume.WriteFile(L"ballast", base::Bytes(FreeClusters(volume) * volume.cluster_size()));
  const uint64_t digest = volume.Digest();
  Job job{0x11, 0x22};
  CHECK(job.WipeClusters(volume) == kOk);
  CHECK(job.reports.size() == 2);
  CHECK(job.ReportsOf(Operation::kPassEnd).size() == 2);
  CHECK(volume.Digest() == digest);
}

TEST_CASE("the free runs are listed, split where a window of the bitmap ends") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat32);
  const std::vector<Range> free = volume.FreeRanges();
  REQUIRE(free.size() == 1);
  Job job{0x11, 0x22};
  CHECK(EnumFreeSpace(job.context, volume.name().c_str(), Job::Listen, &job) == kOk);

  REQUIRE(job.reports.size() == 2);
  const ProgressReport& first = job.reports[0];
  CHECK(first.bytes_done == (free[0].offset - volume.data_offset()) / volume.cluster_size());
  CHECK(first.bytes_total == 2 * volume.cluster_size());
  CHECK(first.items_total == FreeClusters(volume));
  CHECK(job.reports[1].bytes_done == 65344);
  CHECK(first.items_done + job.reports[1].items_done == FreeClusters(volume));

  pc.faults().Fail({.op = Op::kControl, .code = FSCTL_GET_VOLUME_BITMAP, .nth = 2});
  CHECK(EnumFreeSpace(job.context, volume.name().c_str(), nullptr, nullptr) == kOpenFailed);
  CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
}

TEST_CASE("both: a failure or a stop is the result, and leaves no fill file") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Job job{0x11, 0x22};
  SUBCASE("a chunk") {
    pc.faults().Fail(ChunkCall(2));
    CHECK(job.WipeClusters(volume) == kFailed);
    CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
    CHECK(job.reports.at(1).status == STATUS_IO_DEVICE_ERROR);
    CHECK(volume.FreeSpaceIsFilledWith(0x22));
  }
  SUBCASE("the first write") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 1});
    CHECK(job.WipeClusters(volume) == kFailed);
  }
  SUBCASE("a search") {
    // A pass reads its window of the bitmap once: this is the second pass's, on either Windows.
    pc.faults().Fail({.op = Op::kControl, .code = FSCTL_GET_VOLUME_BITMAP, .nth = 2});
    CHECK(job.WipeClusters(volume) == kFailed);
    CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
  }
  SUBCASE("a stop") {
    job.stop_at = [](const ProgressReport&) { return true; };
    CHECK(job.WipeClusters(volume) == kStopped);
    CHECK(job.context.GetLastWin32Error() == ERROR_SUCCESS);
    CHECK(job.reports.size() == 1);
    CHECK(job.reports[0].items_done <= 256);
  }
  CHECK(volume.List().empty());
  CHECK(volume.IsConsistent());
}

// A pass reaches the clusters through writes to the volume, or through the moves of the fill file.
// Each must be on the disk before the next pass begins, and all before the fill file goes.
TEST_CASE("both: each pass is flushed before the next one begins, and the last before the end") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFreeSpace();
  CHECK(Job{0x11, 0x22}.WipeClusters(volume) == kOk);

  std::string order;
  for (const Call& call : pc.record().All()) {
    if (call.status != STATUS_SUCCESS) continue;
    std::string word;
    if (call.op == Op::kFlush && call.name == volume.name()) word = "flush";
    if (call.op == Op::kControl && call.code == FSCTL_MOVE_FILE) word = "move";
    if (call.op == Op::kWrite && call.fill) word = *call.fill == 0x11 ? "11" : "22";
    if (!word.empty() && !order.ends_with(word)) order += (order.empty() ? "" : " ") + word;
  }
  CHECK(order ==
        (IsVistaOrLater() ? "flush 11 move flush 22 move flush" : "flush 11 flush 22 flush"));
  CHECK(volume.List().empty());
}

// The chunk is found free, and taken by the file before the pattern is written there.
TEST_CASE("both: a file that grows during an unlocked wipe keeps what it wrote") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    CAPTURE(format);
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    volume.WriteFile(L"growing", "");
    const Secret secret = volume.PlantInFreeSpace();
    volume.in_use = true;
    const base::Bytes grown = Secret{}.Content(100000);
    pc.faults().Before({.op = Op::kWrite, .nth = 1}, [&](const Call&) {
      volume.WriteFile(L"growing", grown);
      return STATUS_SUCCESS;
    });
    CHECK(Job{0x11, 0x22}.WipeClusters(volume) == kOk);
    CHECK(volume.ReadFile(L"growing") == grown);
    CHECK(volume.FreeSpaceIsFilledWith(0x22));
    CHECK_FALSE(volume.FreeSpaceHolds(secret));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("xp: free clusters are written through the volume only while it is locked" *
          doctest::skip(WindowsOfThisRun() != Windows::kXp)) {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  const Secret secret = volume.PlantInFreeSpace();
  const Match raw_write{.op = Op::kWrite, .name = volume.name()};
  SUBCASE("then directly") {
    CHECK(Job{0x11}.WipeClusters(volume) == kOk);
    const std::vector<Call> calls = pc.record().All();
    const auto succeeded = [&](const Match& match) {
      return [&](const Call& call) { return match.Selects(call) && call.status == 0; };
    };
    const auto locked = std::ranges::find_if(calls, succeeded({Op::kControl, FSCTL_LOCK_VOLUME}));
    const auto first_write = std::ranges::find_if(calls, succeeded(raw_write));
    const auto last_write =
        std::ranges::find_if(calls.rbegin(), calls.rend(), succeeded(raw_write));
    const auto dismounted =
        std::ranges::find_if(calls, succeeded({Op::kControl, FSCTL_DISMOUNT_VOLUME}));
    const auto unlocked =
        std::ranges::find_if(calls, succeeded({Op::kControl, FSCTL_UNLOCK_VOLUME}));
    CHECK(locked < first_write);
    REQUIRE(first_write != calls.end());
    CHECK(last_write.base() <= dismounted);
    CHECK(dismounted < unlocked);
    CHECK(unlocked != calls.end());
    CHECK(pc.record().Find({Op::kControl, FSCTL_MOVE_FILE}).empty());
  }
  SUBCASE("but through a fill file when the file system refuses that") {
    pc.faults().Fail(raw_write, STATUS_ACCESS_DENIED);
    CHECK(Job{0x11}.WipeClusters(volume) == kOk);
    CHECK_FALSE(pc.record().Find({Op::kControl, FSCTL_MOVE_FILE}).empty());
  }
  CHECK(volume.FreeSpaceIsFilledWith(0x11));
  CHECK_FALSE(volume.ImageHolds(secret));
  CHECK_FALSE(volume.IsLocked());
  CHECK(volume.List().empty());
  CHECK(volume.IsConsistent());
}

// Written through the volume, a free cluster lies where the boot sector puts the clusters; one that
// puts them elsewhere than the file system has them would send the passes into files.
TEST_CASE("xp: a boot sector that lays the clusters elsewhere is refused, and nothing is written" *
          doctest::skip(WindowsOfThisRun() != Windows::kXp)) {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"DATA.BIN", Secret{}.Content(40000));
  const Files before = FilesOf(volume);
  const uint16_t root_entries = Peek<uint16_t>(volume, kRootEntriesField);
  const uint16_t total_sectors = Peek<uint16_t>(volume, kTotalSectorsField);
  REQUIRE(total_sectors != 0);
  constexpr uint16_t kMoreEntries = 512;
  Poke<uint16_t>(volume, kRootEntriesField, root_entries + kMoreEntries);
  SUBCASE("with sectors beyond the volume") {
    Poke<uint16_t>(volume, kTotalSectorsField, total_sectors + kMoreEntries * kFatEntrySize / 512);
  }
  SUBCASE("with fewer clusters than the file system counts") {}
  CheckRefusedUnwritten(pc, volume);
  Poke<uint16_t>(volume, kRootEntriesField, root_entries);
  Poke<uint16_t>(volume, kTotalSectorsField, total_sectors);
  CHECK((FilesOf(volume) == before));
}

// A root folder that ends a sector later moves every cluster by less than one: where the last
// cluster leaves sectors spare, as many clusters fit behind it, and the volume's length and the
// file system's count agree with it. The free gap before a file would send a sector into the file.
TEST_CASE(
    "xp: a boot sector that moves the clusters by less than one is refused, and nothing is "
    "written" *
    doctest::skip(WindowsOfThisRun() != Windows::kXp)) {
  Machine pc;
  Volume& volume = pc.AddVolume({.format = Format::kFat16, .cluster_size = 2048});
  volume.WriteFile(L"GAP.BIN", Secret{}.Content(40000));
  volume.WriteFile(L"DATA.BIN", Secret{}.Content(40000));
  volume.Delete(L"GAP.BIN");
  const Files before = FilesOf(volume);
  const auto sectors_per_cluster = Peek<uint8_t>(volume, 13);
  const uint16_t root_entries = Peek<uint16_t>(volume, kRootEntriesField);
  const uint32_t first_data = Peek<uint16_t>(volume, kReservedSectorsField) +
                              2 * Peek<uint16_t>(volume, kSectorsPerFatField) +
                              root_entries * kFatEntrySize / 512;
  const uint32_t total = Peek<uint16_t>(volume, kTotalSectorsField) != 0
                             ? Peek<uint16_t>(volume, kTotalSectorsField)
                             : Peek<uint32_t>(volume, 32);
  const uint32_t spare = (total - first_data) % sectors_per_cluster;
  REQUIRE(spare != 0);
  Poke<uint16_t>(volume, kRootEntriesField, root_entries + 512 / kFatEntrySize);
  CheckRefusedUnwritten(pc, volume);
  Poke<uint16_t>(volume, kRootEntriesField, root_entries);
  CHECK((FilesOf(volume) == before));
}

TEST_CASE("a move that is refused as already committed gets a second try, and is no failure") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  pc.faults().Fail(ChunkCall(3), STATUS_ALREADY_COMMITTED);
  CHECK(Job{0x11}.WipeClusters(volume) == kOk);
  CHECK(volume.FreeSpaceIsFilledWith(0x11));

  pc.faults().Fail(ChunkCall(0), STATUS_ALREADY_COMMITTED);
  CHECK(Job{0x22}.WipeClusters(volume) == kOk);
}

// The filler's thread and the generator's team are the pass's: the caller hears of the pass's end
// once they are gone, also when the fill file could not be flushed.
TEST_CASE("both: the threads that make a random pass end before its end is told") {
  for (const bool flush_fails : {false, true}) {
    CAPTURE(flush_fails);
    Machine pc;
    Volume& volume = pc.AddVolume(Format::kNtfs);
    volume.PlantInFreeSpace();
    // The fill file is flushed as a pass begins, and as it ends.
    int file_flushes = 0;
    pc.faults().Before({.op = Op::kFlush}, [&](const Call& call) {
      const bool ends_pass = call.name != volume.name() && ++file_flushes == 2;
      return flush_fails && ends_pass ? STATUS_DEVICE_NOT_READY : STATUS_SUCCESS;
    });
    const size_t before = test::OtherThreads().size();
    std::vector<size_t> on_the_way;
    std::vector<size_t> at_end;
    Job job{Job::kRandom};
    job.stop_at = [&](const Heard& heard) {
      auto& seen = heard.operation == Operation::kPassEnd ? at_end : on_the_way;
      seen.push_back(test::OtherThreads().size());
      return false;
    };
    const Result result = job.WipeClusters(volume);
    CHECK(result == (flush_fails && IsVistaOrLater() ? kFailed : kOk));
    REQUIRE(!on_the_way.empty());
    CHECK(on_the_way[0] > before);
    // No more than before: a thread of an earlier case may end meanwhile.
    REQUIRE(at_end.size() == 1);
    CHECK(at_end[0] <= before);
  }
}
