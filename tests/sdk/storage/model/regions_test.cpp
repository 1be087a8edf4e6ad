// From a partition table to the regions of a disk, without any device.
#include <algorithm>
#include <random>

#include "base/arithmetic.h"
#include "base/text.h"
#include "sdk/storage/model/volume.h"
#include "sdk/storage/native/partition_table.h"
#include "sdk/storage/query/layout_reading.h"
#include "sdk/storage/query/region_completion.h"
#include "tests/support/test.h"

namespace storage {
namespace {

using enum RegionFlag;
using windows_system::kGptProtectiveType;

// Tables and expectations count in sectors.
constexpr uint32_t kSector = 512;
// 1048576 / 512 = 2048 sectors to the MiB, so the disk below has 409600.
constexpr uint64_t kM = base::kMiB / kSector;
constexpr uint64_t kTrack = 63;
constexpr uint64_t kCapacity = 200 * kM;
// Sectors that the table takes at each end of the disk. At the front the MBR's sector comes on
// top, so usable space begins at sector 34.
constexpr uint64_t kGptTable = 33;
constexpr uint8_t kMakersType = 0xDE;

// Hidden sectors count from the boot record that holds the entry: a partition at 41 * kM whose
// record lies at 40 * kM gets kM. Extended entries get number 0, as they are no partitions to
// open.
PartitionEntry Mbr(uint64_t start, uint64_t length, uint64_t boot_record = 0,
                   uint8_t type = PARTITION_IFS) {
  return {.start = start * kSector,
          .length = length * kSector,
          .number = IsExtendedType(type) ? 0U : 1U,
          .mbr = {.type = type, .hidden_sectors = static_cast<uint32_t>(start - boot_record)}};
}

// Serves for the entry in the first record as well as for the links from one logical partition's
// record to the next.
PartitionEntry Extended(uint64_t start, uint64_t length) {
  return Mbr(start, length, 0, PARTITION_EXTENDED);
}

PartitionEntry Gpt(uint64_t start, uint64_t length, const GUID& type = kBasicDataPartition) {
  return {.style = PartitionStyle::kGpt,
          .start = start * kSector,
          .length = length * kSector,
          .number = 1,
          .gpt = {.type = type}};
}

// One list for each boot record.
DriveLayout MbrLayout(std::vector<std::vector<PartitionEntry>> records) {
  DriveLayout layout{.mbr_signature = 0x12345678};
  for (auto& record : records) {
    // The layout is one flat list in which position tells the record, so each record is padded
    // with blank entries to its full size. An empty list thus still stands for a boot record that
    // was read and holds nothing.
    record.resize(kEntriesPerBootRecord);
    layout.entries.insert(layout.entries.end(), record.begin(), record.end());
  }
  return layout;
}

DriveLayout GptLayout(std::vector<PartitionEntry> entries, uint64_t capacity = kCapacity) {
  // With 409600 sectors the usable range starts at 34 and is 409533 long, so it ends at 409567,
  // where the backup table begins.
  return {.style = PartitionStyle::kGpt,
          .gpt = {.usable_start = (1 + kGptTable) * kSector,
                  .usable_length = (capacity - 1 - 2 * kGptTable) * kSector},
          .entries = std::move(entries)};
}

// Takes a layout through both stages: the reader turns entries into regions, then
// CompleteRegionList fills the space between them. The geometry and the alignment must be set
// before, since the limits of gaps depend on them.
std::unique_ptr<CDrive> Read(const DriveLayout& layout, uint64_t alignment,
                             LayoutForm form = LayoutForm::kExtended,
                             uint64_t capacity = kCapacity) {
  auto drive = std::make_unique<CDrive>();
  drive->capacity = capacity * kSector;
  drive->bytes_per_sector = kSector;
  drive->bytes_per_track = kTrack * kSector;
  drive->bytes_per_cylinder = 255 * drive->bytes_per_track;
  drive->partition_alignment = alignment * kSector;
  // Only a first guess for a GPT disk: reading turns it into a dynamic one when the table holds
  // partitions of the disk manager.
  drive->kind = layout.style == PartitionStyle::kGpt ? DriveKind::kBasicGpt
                : layout.IsDynamicMbr()              ? DriveKind::kDynamic
                                                     : DriveKind::kBasicMbr;
  const auto read = form == LayoutForm::kLegacy ? ReadOutRegionsLegacy : ReadOutRegions;
  REQUIRE(read(drive.get(), &layout) == STATUS_SUCCESS);
  REQUIRE(CompleteRegionList(drive.get()) == STATUS_SUCCESS);
  return drive;
}

// In sectors, with the end exclusive.
struct Expected {
  RegionFlags flags;
  uint64_t start;
  uint64_t end;
};

std::wstring Line(const Expected& region) {
  return base::Format(L"%x %I64u-%I64u; ", region.flags.bits(), region.start, region.end);
}

// Compares one text for the whole disk, so that a failure shows all regions side by side. The
// order of the list counts too.
void CheckRegions(const CDrive& drive, const std::vector<Expected>& expected) {
  std::wstring seen;
  std::wstring wanted;
  for (const auto& r : drive.regions) {
    seen += Line({r->flags, r->start / kSector, r->end() / kSector});
  }
  for (const Expected& region : expected) wanted += Line(region);
  CHECK(seen == wanted);
}

TEST_CASE("the regions of typical disks") {
  struct Case {
    const char* name;
    DriveLayout layout;
    uint64_t alignment;
    std::vector<Expected> regions;
  };
  // The first sector of the backup table, which ends the usable space.
  constexpr uint64_t kBackup = kCapacity - kGptTable;
  // An extended region is listed before its contents and overlaps them; the regions marked
  // kInExtended cover the same range again. Each boot record in it keeps one alignment unit as a
  // gap, so a record at 40 * kM with its partition at 41 * kM yields the gap from 40 to 41 MiB.
  // Where the partition starts much later, at 50 * kM with the record at kM, a unit is also kept
  // right before it, from 49 to 50 MiB. On GPT disks the reserved region at the front reaches up
  // to the first partition, not just to sector 34.
  const Case cases[] = {
      {"no partition", MbrLayout({{}}), kM, {{kUnallocated, 0, kCapacity}}},
      {"no GPT partition", GptLayout({}), kM, {{kUnallocated, 0, kCapacity}}},
      {"one primary",
       MbrLayout({{Mbr(kM, 99 * kM)}}),
       kM,
       {{kGap, 0, kM}, {kPartition, kM, 100 * kM}, {kUnallocated, 100 * kM, kCapacity}}},
      {"the first track's gap takes what is too small, and a small rest counts as small",
       MbrLayout({{Mbr(kM, 197 * kM)}}),
       kTrack,
       {{kGap, 0, kM}, {kPartition, kM, 198 * kM}, {kSmallUnallocated, 198 * kM, kCapacity}}},
      {"space before the first partition",
       MbrLayout({{Mbr(50 * kM, 150 * kM)}}),
       kM,
       {{kGap, 0, kM}, {kUnallocated, kM, 50 * kM}, {kPartition, 50 * kM, kCapacity}}},
      {"an empty extended partition keeps its boot record",
       MbrLayout({{Extended(kM, 99 * kM)}, {}}),
       kM,
       {{kGap, 0, kM},
        {kExtended, kM, 100 * kM},
        {kGap | kInExtended, kM, 2 * kM},
        {kUnallocated | kInExtended, 2 * kM, 100 * kM},
        {kUnallocated, 100 * kM, kCapacity}}},
      {"logical partitions with space between and behind, and a primary behind them",
       MbrLayout({{Extended(kM, 99 * kM), Mbr(150 * kM, 50 * kM)},
                  {Mbr(2 * kM, 18 * kM, kM), Extended(40 * kM, 20 * kM)},
                  {Mbr(41 * kM, 19 * kM, 40 * kM)}}),
       kM,
       {{kGap, 0, kM},
        {kExtended, kM, 100 * kM},
        {kGap | kInExtended, kM, 2 * kM},
        {kPartition | kInExtended, 2 * kM, 20 * kM},
        {kUnallocated | kInExtended, 20 * kM, 40 * kM},
        {kGap | kInExtended, 40 * kM, 41 * kM},
        {kPartition | kInExtended, 41 * kM, 60 * kM},
        {kUnallocated | kInExtended, 60 * kM, 100 * kM},
        {kUnallocated, 100 * kM, 150 * kM},
        {kPartition, 150 * kM, kCapacity}}},
      {"space between the first extended boot record and its partition",
       MbrLayout({{Extended(kM, 199 * kM)}, {Mbr(50 * kM, 150 * kM, kM)}}),
       kM,
       {{kGap, 0, kM},
        {kExtended, kM, kCapacity},
        {kGap | kInExtended, kM, 2 * kM},
        {kUnallocated | kInExtended, 2 * kM, 49 * kM},
        {kGap | kInExtended, 49 * kM, 50 * kM},
        {kPartition | kInExtended, 50 * kM, kCapacity}}},
      {"GPT",
       GptLayout({Gpt(kM, 9 * kM, kEfiSystemPartition),
                  Gpt(11 * kM, 9 * kM, kMicrosoftReservedPartition), Gpt(40 * kM, 60 * kM)}),
       kM,
       {{kReserved, 0, kM},
        {kPartition | kReserved, kM, 10 * kM},
        {kGap, 10 * kM, 11 * kM},
        {kPartition | kReserved, 11 * kM, 20 * kM},
        {kUnallocated, 20 * kM, 40 * kM},
        {kPartition, 40 * kM, 100 * kM},
        {kUnallocated, 100 * kM, kBackup},
        {kReserved, kBackup, kCapacity}}},
      {"a reserved partition keeps its length, and the space behind it is a gap",
       GptLayout({Gpt(kM, 16 * kM, kMicrosoftReservedPartition), Gpt(22 * kM, 78 * kM)}),
       kM,
       {{kReserved, 0, kM},
        {kPartition | kReserved, kM, 17 * kM},
        {kGap, 17 * kM, 22 * kM},
        {kPartition, 22 * kM, 100 * kM},
        {kUnallocated, 100 * kM, kBackup},
        {kReserved, kBackup, kCapacity}}},
      {"dynamic MBR",
       MbrLayout({{Mbr(kTrack, 198 * kM - kTrack, 0, PARTITION_LDM)}}),
       kTrack,
       {{kGap, 0, kTrack}, {kPartition, kTrack, 198 * kM}, {kDynamicArea, 198 * kM, kCapacity}}},
      {"a GPT that mirrors one partition, on a system that knows only the MBR",
       MbrLayout({{Mbr(1, 10 * kM - 1, 0, kGptProtectiveType), Mbr(100 * kM, 50 * kM)}}),
       kM,
       {{kGap, 0, 1},
        {kPartition, 1, 10 * kM},
        {kGap, 10 * kM, 100 * kM},
        {kPartition, 100 * kM, 150 * kM},
        {kGap, 150 * kM, kCapacity}}},
      {"a dynamic disk that begins with its maker's partition",
       MbrLayout({{Mbr(kM, 9 * kM, 0, kMakersType), Mbr(10 * kM, 90 * kM, 0, PARTITION_LDM)}}),
       kM,
       {{kGap, 0, kM},
        {kPartition, kM, 10 * kM},
        {kPartition, 10 * kM, 100 * kM},
        {kGap, 100 * kM, kCapacity}}},
      {"a link to a boot record that could not be read",
       MbrLayout({{Extended(kM, 99 * kM)}, {Mbr(2 * kM, 18 * kM, kM), Extended(20 * kM, 20 * kM)}}),
       kM,
       {{kGap, 0, kM},
        {kExtended, kM, 100 * kM},
        {kGap | kInExtended, kM, 2 * kM},
        {kPartition | kInExtended, 2 * kM, 20 * kM},
        {kGap | kInExtended, 20 * kM, 100 * kM},
        {kUnallocated, 100 * kM, kCapacity}}},
      {"a second extended partition, which the system does not follow",
       MbrLayout(
           {{Extended(kM, 99 * kM), Extended(100 * kM, 100 * kM)}, {Mbr(2 * kM, 98 * kM, kM)}}),
       kM,
       {{kGap, 0, kM},
        {kExtended, kM, 100 * kM},
        {kGap | kInExtended, kM, 2 * kM},
        {kPartition | kInExtended, 2 * kM, 100 * kM},
        {kExtended, 100 * kM, kCapacity},
        {kGap | kInExtended, 100 * kM, kCapacity}}},
      {"partitions that reach or lie beyond the end",
       MbrLayout({{Mbr(kM, 299 * kM), Mbr(400 * kM, kM)}}),
       kM,
       {{kGap, 0, kM}, {kPartition, kM, kCapacity}, {kPartition, 400 * kM, 400 * kM}}},
  };
  // The later cases hold space back where its use is in doubt. Behind a link whose record is
  // absent, everything from 20 to 100 MiB is a gap, because partitions may lie there unseen. A
  // second extended partition is one gap throughout. A partition from 1 to 300 MiB is cut at the
  // disk's end of 200 MiB, and one that starts at 400 MiB keeps its start but has no length.
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    CheckRegions(*Read(c.layout, c.alignment), c.regions);
  }
}

TEST_CASE(
    "a partition that is not the disk manager's stays claimed when its region is cleared out") {
  // The partition in the middle has an ordinary type, so it is foreign to the disk manager,
  // although its neighbours make the disk dynamic.
  const auto drive = Read(GptLayout({Gpt(kM, kM, kLdmMetadataPartition), Gpt(2 * kM, 48 * kM),
                                     Gpt(50 * kM, 149 * kM, kLdmDataPartition)}),
                          kM);
  REQUIRE(drive->kind == DriveKind::kDynamic);
  for (const uint64_t start : {2 * kM, 50 * kM}) {
    // Region starts are in bytes, hence the factor. The region must exist, since the result of the
    // search is dereferenced unchecked.
    drive->DeleteRegion(**std::ranges::find(drive->regions, start * kSector, &CRegion::start));
  }
  // These figures are bytes, unlike those of the tables: the extent covers 100 to 199 MiB.
  std::make_shared<CVolume>()->AddExtent(
      drive->AddRegion(100 * base::kMiB, 99 * base::kMiB, kDynamicExtent));

  // The layout is not passed in again, so the drive itself has to remember which ranges were
  // partitions. That is why 2 to 50 MiB comes back as a gap, while 50 to 100 MiB, in the disk
  // manager's own partition, becomes unallocated.
  REQUIRE(CompleteRegionList(drive.get()) == STATUS_SUCCESS);

  CheckRegions(*drive, {{kDynamicArea, 0, kM},
                        {kDynamicArea, kM, 2 * kM},
                        {kGap, 2 * kM, 50 * kM},
                        {kUnallocated, 50 * kM, 100 * kM},
                        {kDynamicExtent, 100 * kM, 199 * kM},
                        {kDynamicArea, 199 * kM, kCapacity}});
}

TEST_CASE("a partition without a number is not named as the whole disk is") {
  DriveLayout layout = MbrLayout({{Mbr(kM, kM), Mbr(2 * kM, kM)}});
  // Windows names the whole disk Partition0, so a name made from number 0 would lead to the disk
  // instead of the partition.
  layout.entries[0].number = 0;
  const auto drive = Read(layout, kM);
  CHECK(drive->volumes.at(0)->name.IsEmpty());
  CHECK(drive->volumes.at(1)->name.str() == L"\\Device\\Harddisk0\\Partition1");
}

// A random table, and the sectors that it cannot do without.
class RandomTable {
 public:
  // The unit is the grid that starts and lengths keep to: a sector, a track or a MiB. One seed
  // always gives the same table.
  explicit RandomTable(unsigned seed) : random_(seed), unit_(Pick({1, kTrack, kM})) {
    const bool gpt = Chance(3);
    position_ = gpt ? 1 + kGptTable : 1;
    gpt ? MakeGpt() : MakeMbr();
  }

  // The list must not be empty, because its size is the divisor. The test draws the alignment from
  // here too, which keeps the whole case tied to the seed.
  uint64_t Pick(std::initializer_list<uint64_t> values) {
    return values.begin()[random_() % values.size()];
  }

  DriveLayout layout;
  uint64_t capacity = 0;
  std::vector<ByteRange> partitions;
  std::vector<ByteRange> tables;

 private:
  bool Chance(unsigned one_in) { return random_() % one_in == 0; }
  // Zero stands here twice, so that partitions often touch. The last value is drawn from the
  // generator even when another one is picked.
  uint64_t Space() { return Pick({0, 0, 1, kTrack, kM, 7 * kM, 9 * kM, random_() % (40 * kM)}); }

  // Moves on by at least the given length plus a random space, then up to the grid. From 34 with
  // unit 63, length 1 and no space, 35 becomes 63. The position never goes back, so what is laid
  // out does not overlap.
  uint64_t Advance(uint64_t at_least) {
    return position_ = base::RoundUp(position_ + at_least + Space(), unit_);
  }

  std::pair<uint64_t, uint64_t> NextPartition() {
    const uint64_t start = Advance(0);
    // The start is on the grid already, so asking for one more sector makes the length at least a
    // whole unit, never zero.
    const uint64_t length = Advance(1) - start;
    partitions.push_back(RangeAt(start * kSector, length * kSector));
    return {start, length};
  }

  void AddTable(uint64_t start, uint64_t length = 1) {
    tables.push_back(RangeAt(start * kSector, length * kSector));
  }

  void MakeGpt() {
    std::vector<PartitionEntry> entries;
    for (uint64_t count = Pick({1, 2, 3, 6}); count > 0; --count) {
      const auto [start, length] = NextPartition();
      // Half the partitions are ordinary and a quarter are EFI ones. One in sixteen is the disk
      // manager's, which makes the disk dynamic.
      const GUID types[] = {kBasicDataPartition, kBasicDataPartition, kEfiSystemPartition,
                            Chance(4) ? kLdmDataPartition : kMicrosoftReservedPartition};
      entries.push_back(Gpt(start, length, types[random_() % 4]));
    }
    // Entries need not stand in the order of the disk. The list of expected partitions can stay as
    // it is, since it is searched by range.
    if (Chance(3)) std::ranges::shuffle(entries, random_);
    // Leaves at least 33 sectors behind the last partition, so that the backup table lies on none.
    capacity = Advance(kGptTable);
    layout = GptLayout(entries, capacity);
    AddTable(0, 1 + kGptTable);
    AddTable(capacity - kGptTable, kGptTable);
  }

  // Now and then the first record only links on, as Linux leaves it when its partition is deleted.
  PartitionEntry MakeChain(std::vector<std::vector<PartitionEntry>>& records) {
    const uint64_t first = Advance(0);
    const uint64_t count = Pick({1, 2, 4});
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t record = i == 0 ? first : Advance(0);
      // The position equals the record's sector here; stepping past it keeps the partition that
      // follows off the record.
      AddTable(position_++);
      // The link belongs in the second slot of the record before, so it has to be added while that
      // one is still the last.
      if (i != 0) records.back().push_back(Extended(record, 1));
      records.push_back({PartitionEntry{}});
      // The first slot stays blank. This needs a further record, as otherwise the chain would hold
      // no partition at all.
      if (i == 0 && count > 1 && Chance(3)) continue;
      const auto [start, length] = NextPartition();
      // Passing the start as its own record makes the hidden sectors 0, so now and then that field
      // says nothing about where the record is.
      records.back()[0] = Mbr(start, length, Chance(8) ? start : record);
    }
    return Extended(first, Advance(0) - first);
  }

  void MakeMbr() {
    std::vector<std::vector<PartitionEntry>> records(1);
    const uint64_t count = Pick({1, 2, 3, 4});
    // At or above the count, as with 2 entries and a value of 3, the table gets no extended
    // partition. Otherwise it gets exactly one.
    const uint64_t extended = Pick({0, 1, 2, 3});
    for (uint64_t i = 0; i < count; ++i) {
      const PartitionEntry entry = i == extended ? MakeChain(records) : [&] {
        const auto [start, length] = NextPartition();
        return Mbr(start, length);
      }();
      // MakeChain may have reallocated the records, so the first one is looked up only after the
      // entry is finished.
      records[0].push_back(entry);
    }
    // Just the first record is shuffled; in the others the links must keep their slot.
    if (Chance(3)) std::ranges::shuffle(records[0], random_);
    capacity = Advance(0);
    layout = MbrLayout(records);
    AddTable(0);
  }

  // Must be declared before the unit, whose initializer already draws from it.
  std::mt19937 random_;
  const uint64_t unit_;
  uint64_t position_ = 0;
};

bool Touches(const CRegion& region, const std::vector<ByteRange>& ranges) {
  return std::ranges::any_of(ranges, [&](auto& range) { return range.Overlaps(region.range()); });
}

// Empty when all is well.
std::wstring FindFault(const CDrive& drive, const RandomTable& table) {
  // Everything before this byte is covered by the regions seen so far. The check relies on the
  // list being sorted by start.
  uint64_t covered = 0;
  for (const auto& region : drive.regions) {
    const std::wstring line =
        Line({region->flags, region->start / kSector, region->end() / kSector});
    // Its contents cover the same range and are checked one by one. Counting it here would hide
    // holes between them.
    if (region->flags == kExtended) continue;
    if (region->start > covered) return L"a hole before " + line;
    // Regions may overlap, so a short one inside a longer one must not pull the mark back.
    covered = std::max(covered, region->end());
    if (!region->volume && Touches(*region, table.partitions)) return L"on a partition: " + line;
    // A region with a volume must match a partition in both start and length, not merely lie
    // within one.
    if (region->volume &&
        std::ranges::find(table.partitions, region->range()) == table.partitions.end()) {
      return L"not as long as its partition: " + line;
    }
    // Gaps and reserved regions may lie on a boot record or a GPT; space offered for new
    // partitions may not.
    if (region->flags.Has(kUnallocated | kSmallUnallocated) && Touches(*region, table.tables)) {
      return L"on a table: " + line;
    }
  }
  return covered == drive.capacity ? L"" : L"the regions do not end with the disk";
}

TEST_CASE("the regions cover any disk, and no partition or table is unallocated") {
  for (unsigned seed = 0; seed < 3000; ++seed) {
    RandomTable table{seed};
    // The legacy form is tried with MBR tables only, on every third seed.
    const bool legacy = table.layout.style == PartitionStyle::kMbr && seed % 3 == 0;
    // The alignment is drawn apart from the table's own grid, so partitions often lie off the
    // alignment.
    const auto drive = Read(table.layout, table.Pick({1, kTrack, 128, kM}),
                            legacy ? LayoutForm::kLegacy : LayoutForm::kExtended, table.capacity);
    // Names the seed on failure, which is enough to build the same table again.
    CAPTURE(seed);
    REQUIRE(FindFault(*drive, table) == L"");
  }
}

TEST_CASE("a table whose partitions overlap leaves none of them unallocated") {
  // The second partition lies inside the first. Free space has to begin at the furthest end so
  // far, 150 MiB, and not behind the last entry at 20 MiB.
  const auto drive = Read(MbrLayout({{Mbr(kM, 149 * kM), Mbr(10 * kM, 10 * kM)}}), kM);
  CheckRegions(*drive, {{kGap, 0, kM},
                        {kPartition, kM, 150 * kM},
                        {kPartition, 10 * kM, 20 * kM},
                        {kUnallocated, 150 * kM, kCapacity}});
}

TEST_CASE("a layout survives both forms, and a cut one is refused") {
  DriveLayout gpt = GptLayout({Gpt(kM, kM)});
  // The longest name allowed, so that a name filling its whole field is covered.
  gpt.entries[0].gpt.name = std::wstring(kMaxGptNameLength, L'n');
  const DriveLayout mbr = MbrLayout({{Mbr(kM, kM), Extended(2 * kM, kM)}});

  // GPT is paired with the extended form only.
  for (const auto& [form, layout] : {std::pair{LayoutForm::kLegacy, mbr},
                                     {LayoutForm::kExtended, mbr},
                                     {LayoutForm::kExtended, gpt}}) {
    base::Bytes bytes = SerializeDriveLayout(form, layout);
    const auto parsed = ParseDriveLayout(form, bytes);
    REQUIRE(parsed);
    CHECK(SerializeDriveLayout(form, *parsed) == bytes);
    // Equal bytes alone would not show that the fields were understood, so the parsed entry is
    // compared with the source as well.
    CHECK(DescribeEntry(parsed->entries.at(0)) == DescribeEntry(layout.entries[0]));
    CHECK(parsed->entries[0].gpt.name == layout.entries[0].gpt.name);

    // One byte short is enough to be refused. This comes last because it spoils the buffer.
    bytes.pop_back();
    CHECK_FALSE(ParseDriveLayout(form, bytes));
  }
}

}  // namespace
}  // namespace storage
