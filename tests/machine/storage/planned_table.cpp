/*
 * Works out from a plan where the partitions lie, how large the disk must be and which table
 * describes it. PlaceOnDisk does the layout, and the size and both kinds of entries are derived
 * from it, so they agree on every offset. Results keep the plan's order, which lets a place and
 * its partition be matched by index. The MBR entries come in groups of four, one for each boot
 * record, as WritePartitionTable needs them.
 */
#include <algorithm>

#include "tests/machine/storage/partition_table.h"

namespace machine {
namespace {

using base::kMiB;

constexpr GUID kBasicData{
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

uint64_t SizeOf(const PartitionPlan& plan, uint32_t sector_size) {
  if (plan.size != 0) return plan.size;
  // The number of clusters decides which FAT a volume has.
  const uint64_t cluster = std::max(plan.cluster_size, sector_size);
  // FAT12 ends below 4085 clusters and FAT32 starts at 65525. The factors keep clear of both
  // limits, since the file system's own structures take some of the space. With 512-byte clusters
  // FAT32 gets 33 MiB; FAT16 gets its 8 MiB minimum, and 10 MiB with 2048-byte clusters.
  switch (plan.format) {
    case Format::kFat12:
      return 4000 * cluster;
    case Format::kFat16:
      return std::max<uint64_t>(8 * kMiB, 5120 * cluster);
    case Format::kFat32:
      return 67584 * cluster;
    case Format::kNtfs:
      return std::max<uint64_t>(16 * kMiB, 256 * cluster);
    case Format::kRaw:
      break;
  }
  return 4 * kMiB;
}

BYTE TypeOf(const PartitionPlan& plan) {
  if (plan.mbr_type != 0) return plan.mbr_type;
  if (plan.format == Format::kNtfs) return PARTITION_IFS;
  if (plan.format == Format::kFat12) return PARTITION_FAT_12;
  // FAT16 and raw partitions both end up with PARTITION_HUGE.
  return plan.format == Format::kFat32 ? PARTITION_FAT32_XINT13 : PARTITION_HUGE;
}

// True for the last of a run of logical partitions, where the extended partition's tail follows.
bool EndsExtended(const DiskPlan& plan, size_t index) {
  return plan.partitions[index].logical &&
         (index + 1 == plan.partitions.size() || !plan.partitions[index + 1].logical);
}

PARTITION_INFORMATION_EX NewEntry(Range range, BYTE type, bool active = false) {
  PARTITION_INFORMATION_EX entry{};
  entry.StartingOffset.QuadPart = range.offset;
  entry.PartitionLength.QuadPart = range.length;
  // Without this, WriteMbr would keep the entries of a record that already has its mark.
  entry.RewritePartition = TRUE;
  entry.Mbr.PartitionType = type;
  entry.Mbr.BootIndicator = active;
  return entry;
}

std::vector<PARTITION_INFORMATION_EX> MbrEntries(const DiskPlan& plan) {
  const std::vector<Range> places = PlaceOnDisk(plan);
  const uint64_t distance = plan.boot_record_distance;
  std::vector<PARTITION_INFORMATION_EX> primary;
  std::vector<PARTITION_INFORMATION_EX> logical;
  for (size_t index = 0; index < places.size(); ++index) {
    const PartitionPlan& partition = plan.partitions[index];
    const Range place = places[index];
    const auto entry = NewEntry(place, TypeOf(partition), partition.active);
    if (!partition.logical) {
      primary.push_back(entry);
      continue;
    }
    // The range that a link describes begins at the boot record, which lies the given distance
    // before the partition.
    const Range with_record{place.offset - distance, place.length + distance};
    // The first logical partition brings the extended partition into the master record. Each later
    // one is linked from the second slot of the record before it.
    if (logical.empty()) {
      primary.push_back(NewEntry(with_record, PARTITION_XINT13_EXTENDED));
    } else {
      logical[logical.size() - kEntriesPerRecord + 1] = NewEntry(with_record, PARTITION_EXTENDED);
    }
    logical.insert(logical.end(), {entry, {}, {}, {}});
    // The extended partition grows with every logical one. If it starts at 1 MiB and the logical
    // partitions fill 2 to 6 and 7 to 11 MiB, its length goes from 5 to 10 MiB, without a tail.
    // The logical partitions must stand together in the plan, so that the last primary entry is
    // still the extended one.
    primary.back().PartitionLength.QuadPart =
        place.offset + place.length + plan.extended_tail - primary.back().StartingOffset.QuadPart;
  }
  // The extended partition counts as one of the four.
  if (primary.size() > kEntriesPerRecord)
    throw std::invalid_argument{"too many primary partitions"};
  // Filled up to four, so that the first logical group starts where the second boot record's
  // entries are expected.
  primary.resize(kEntriesPerRecord);
  primary.insert(primary.end(), logical.begin(), logical.end());
  return primary;
}

std::vector<PARTITION_INFORMATION_EX> GptEntries(const DiskPlan& plan) {
  std::vector<PARTITION_INFORMATION_EX> entries;
  for (const Range& place : PlaceOnDisk(plan)) {
    // The number of entries so far is the index of this partition in the plan, so it must be read
    // before the new entry is added.
    const GUID type = plan.partitions[entries.size()].gpt_type.value_or(kBasicData);
    PARTITION_INFORMATION_EX& entry = entries.emplace_back(NewEntry(place, 0));
    entry.PartitionStyle = PARTITION_STYLE_GPT;
    entry.Gpt = {type, NewGuid(), 0, L"Basic data partition"};
  }
  return entries;
}

}  // namespace

std::vector<Range> PlaceOnDisk(const DiskPlan& plan) {
  // A disk without a table is one range from offset 0. If the plan gives no size, it needs a
  // partition to take one from, and at() throws when there is none.
  if (plan.style == Style::kWhole) {
    return {{0, plan.size != 0 ? plan.size : SizeOf(plan.partitions.at(0), plan.sector_size)}};
  }
  std::vector<Range> places;
  uint64_t next = plan.first_offset;
  for (const PartitionPlan& partition : plan.partitions) {
    // Before a logical partition there is also room for its boot record. With a first offset and a
    // distance of 1 MiB each and no gap, a logical partition starts at 2 MiB.
    next += partition.gap + (partition.logical ? plan.boot_record_distance : 0);
    places.push_back({next, SizeOf(partition, plan.sector_size)});
    next += places.back().length + (EndsExtended(plan, places.size() - 1) ? plan.extended_tail : 0);
  }
  return places;
}

uint64_t PlannedSize(const DiskPlan& plan) {
  if (plan.size != 0) return plan.size;
  if (plan.partitions.empty()) return 16 * kMiB;
  const Range last = PlaceOnDisk(plan).back();
  if (plan.style == Style::kWhole) return last.length;
  // The tail lies after the last place and is not part of its length. The extra 1 MiB leaves room
  // for the backup GPT, which takes 33 sectors of 512 bytes.
  return last.offset + last.length + (plan.partitions.back().logical ? plan.extended_tail : 0) +
         kMiB;
}

PartitionTable PlannedTable(const Disk& disk) {
  const DiskPlan& plan = disk.plan();
  if (plan.style == Style::kBlank) return {};
  if (plan.style == Style::kWhole) {
    // There is no table on such a disk, so this entry stands for the whole disk, and its number
    // and flags are set here instead of being read.
    PARTITION_INFORMATION_EX whole = NewEntry({0, disk.size()}, PARTITION_FAT_16);
    whole.PartitionNumber = 1;
    whole.RewritePartition = FALSE;
    whole.Mbr.RecognizedPartition = TRUE;
    return {.style = PARTITION_STYLE_MBR, .entries = {whole}};
  }
  const bool is_gpt = plan.style == Style::kGpt;
  PartitionTable table = EmptyTable(is_gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR);
  table.entries = is_gpt ? GptEntries(plan) : MbrEntries(plan);
  return table;
}

}  // namespace machine
