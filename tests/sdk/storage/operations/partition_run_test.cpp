// Long runs of creations and deletions, judged from outside after every step.
#include <map>
#include <random>
#include <sstream>

#include "tests/sdk/storage/operations/fixture.h"

namespace storage {
namespace {

// Keeps its own record of the partitions in expected, which CreateOne and DeleteOne update and
// Judge compares with what the disk really holds.
struct Run : Workshop {
  struct Partition {
    uint64_t length;
    bool is_extended;
    uint64_t digest;
  };

  void Go(machine::Disk& on, int steps) {
    disk = &on;
    drive = &DriveOf(on);
    for (const auto& [start, length] : on.PartitionsSeenFromOutside())
      Remember(start, length, false);
    for (int step = 0; step < steps; ++step) {
      INFO("step ", step);
      // Three steps in five try to create. A step that finds no room deletes instead, while one
      // refused for a full table counts as done and changes nothing.
      if (Pick(5) >= 3 || !CreateOne()) DeleteOne();
      Judge();
    }
  }

  uint64_t Pick(uint64_t count) { return random() % count; }

  // Has is true when one of the given flags matches, so DeleteOne can ask for two kinds at once.
  // With no match the result is null, and Pick is not called, as it would divide by zero.
  CRegion* PickRegion(RegionFlags flags) {
    ExtentList regions;
    for (const auto& region : drive->regions) {
      const bool kept = region->flags.Has(RegionFlag::kReserved);
      if (region->flags.Has(flags) && !kept && region->length > kMiB)
        regions.push_back(region.get());
    }
    return regions.empty() ? nullptr : regions[Pick(regions.size())];
  }

  // At the start of a free region, at its end or in between; now and then all of it.
  bool CreateOne() {
    const CRegion* free = PickRegion(RegionFlag::kUnallocated);
    if (free == nullptr || free->length < 3 * kMiB) return false;
    const bool is_mbr = drive->kind == DriveKind::kBasicMbr;
    const bool logical = free->flags.Has(RegionFlag::kInExtended);
    const bool extended = is_mbr && !drive->HasExtendedPartition() && free->length > 16 * kMiB;
    const uint64_t wish =
        extended ? base::RoundDown(free->length * 2 / 3, kMiB) : (2 + Pick(4)) * kMiB;
    const uint64_t size = Pick(12) == 0 ? free->length : std::min(wish, free->length);
    const uint64_t spare = free->length - size;
    // With 10 MiB free and a size of 3 MiB, spare is 7 MiB and the start lies 0, 7 or 3 MiB into
    // the region.
    const uint64_t start =
        free->start + std::array{0ULL, spare, base::RoundDown(spare / 2, kMiB)}[Pick(3)];
    const bool touches_next = logical && start + size == free->end();
    const auto alignment =
        touches_next || Pick(2) == 0 ? AlignmentKind::kTrack : AlignmentKind::kNone;
    // An MBR has four slots and the extended partition takes one, so three primaries beside it
    // fill the table. Logical partitions take none.
    const bool full =
        is_mbr && !logical && drive->PrimaryPartitionCount() + drive->HasExtendedPartition() == 4;

    const NTSTATUS status =
        Create(*drive, start, size, extended ? PARTITION_XINT13_EXTENDED : 0, alignment);
    REQUIRE(status == (full ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS));
    if (full) return true;
    REQUIRE((created == nullptr) == extended);
    const CRegion& region = extended ? *PickRegion(RegionFlag::kExtended) : *created->extents.at(0);
    // The difference is unsigned, so a region that starts before the requested place wraps to a
    // huge number and fails as well.
    CHECK(region.start - start <= 2 * kTrack);
    CHECK(std::max(region.length, size) - std::min(region.length, size) <= 3 * kTrack);
    Remember(region.start, region.length, extended);
    logicals += logical;
    return true;
  }

  void DeleteOne() {
    // An extended partition can be drawn in one case of six. Its logical ones go with it, which is
    // why every recorded start inside the range is erased below.
    CRegion* region = PickRegion(Pick(6) == 0 ? RegionFlag::kPartition | RegionFlag::kExtended
                                              : RegionFlag::kPartition);
    if (region == nullptr) return;
    const ByteRange range = region->range();
    CRegion* freed = nullptr;
    REQUIRE(library.DeletePartition(region, &freed) == STATUS_SUCCESS);
    REQUIRE(freed != nullptr);
    CHECK(freed->range().Overlaps(range));
    std::erase_if(expected, [&](const auto& partition) { return range.Contains(partition.first); });
  }

  // The marks go onto the disk before the digest is taken. An extended partition gets none, since
  // boot records lie in it and marks could overwrite them.
  void Remember(uint64_t start, uint64_t length, bool is_extended) {
    for (const machine::Range& end : EndsOf(start, length)) {
      if (!is_extended) disk->PlantInImage(end);
    }
    expected[start] = {length, is_extended, DigestOf(start, length)};
  }

  static Ranges EndsOf(uint64_t start, uint64_t length) {
    return {{start, 4 * kTrack}, {start + length - 4 * kTrack, 4 * kTrack}};
  }

  uint64_t DigestOf(uint64_t start, uint64_t length) const {
    return disk->Digest({start, std::min<uint64_t>(length, 8 * kMiB)}) +
           disk->Digest(EndsOf(start, length)[1]);
  }

  // The script prints the first sector and the count of each partition, among lines of words.
  Ranges Listed(const std::string& script) const {
    std::istringstream lines{disk->RunTool({"bash", "-c", script, "{}"}).output};
    Ranges ranges;
    for (std::string line; std::getline(lines, line);) {
      // A line counts only if two numbers open it: "2048 8192" becomes an offset of 1 MiB and a
      // length of 4 MiB, and a heading is skipped.
      uint64_t first = 0, count = 0;
      if (std::istringstream{line} >> first >> count) ranges.push_back({first * 512, count * 512});
    }
    std::ranges::sort(ranges, {}, &machine::Range::offset);
    return ranges;
  }

  void Judge() {
    Ranges table;
    for (const auto& [start, partition] : expected) {
      table.push_back({start, partition.length});
      // Extended partitions are compared by place only, as the boot records in them change when
      // logical ones come and go.
      if (!partition.is_extended) REQUIRE(DigestOf(start, partition.length) == partition.digest);
    }
    REQUIRE(Listed(R"(sfdisk --list -o Start,Sectors "$0")") == table);
    if (drive->kind == DriveKind::kBasicGpt) {
      // sgdisk prints the first and the last sector, both inclusive, so 2048 to 10239 makes 8192
      // sectors.
      REQUIRE(Listed(R"(sgdisk --print "$0" | awk '$1 + 0 { print $2, $3 - $2 + 1 }')") == table);
    }
    if (!table.empty()) REQUIRE(disk->IsConsistent());
  }

  // The seed is fixed for a given Windows, so a run can be repeated. One draw more or less changes
  // all steps after it.
  std::mt19937 random{20090305 + static_cast<uint32_t>(machine::WindowsOfThisRun())};
  machine::Disk* disk = nullptr;
  CDrive* drive = nullptr;
  std::map<uint64_t, Partition> expected;
  int logicals = 0;
};

TEST_CASE_FIXTURE(Run, "any version: primary, extended and logical partitions come and go") {
  Go(AddDisk({.size = 64 * kMiB}), 100);
  CHECK(logicals > 10);
}

TEST_CASE_FIXTURE(Run, "GPT partitions come and go") {
  machine::Disk& gpt = AddDisk({.style = Style::kGpt, .size = 176 * kMiB});
  REQUIRE(library.InitializeGptDisk(&DriveOf(gpt)) == STATUS_SUCCESS);
  Go(gpt, 40);
}

TEST_CASE("the same in the old layout form") {
  CHECK(PassesAs(machine::Windows::k2000, L"any version:*"));
}

}  // namespace
}  // namespace storage
