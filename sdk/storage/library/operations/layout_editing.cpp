#include "sdk/storage/library/operations/layout_editing.h"

#include <algorithm>
#include <set>
#include <span>

#include "base/arithmetic.h"
#include "sdk/foundation/guid.h"
#include "sdk/storage/library/operations/placement.h"
#include "sdk/storage/library/storage_lib.h"

namespace storage {
namespace {

using Entries = std::vector<PartitionEntry>;

constexpr size_t kGroup = kEntriesPerBootRecord;
constexpr uint64_t kLargestSmallDisk = 16 * base::kGiB;
constexpr uint64_t kReservedSizeOfSmallDisk = 128 * base::kMiB;
constexpr uint64_t kReservedSizeOfLargeDisk = 32 * base::kMiB;

bool IsPartition(const PartitionEntry& entry) { return entry.length != 0 && !entry.IsExtended(); }

// The entries of a GPT, or those of the master boot record.
std::span<const PartitionEntry> TopLevel(const DriveLayout& layout) {
  const std::span all{layout.entries};
  return layout.style == PartitionStyle::kGpt ? all : all.first(std::min(all.size(), kGroup));
}

const PartitionEntry* FindContainer(const DriveLayout& layout) {
  const auto primaries = TopLevel(layout);
  const auto found = std::ranges::find_if(primaries, &PartitionEntry::IsExtended);
  return found != primaries.end() ? &*found : nullptr;
}

uint32_t UnusedNumber(const DriveLayout& layout) {
  std::set<uint32_t> used;
  for (const PartitionEntry& entry : layout.entries) used.insert(entry.number);
  uint32_t number = 1;
  while (used.contains(number)) ++number;
  return number;
}

// The space around an offset that none of the entries takes.
ByteRange RoomAround(uint64_t offset, ByteRange room, std::span<const PartitionEntry> entries) {
  for (const PartitionEntry& entry : entries) {
    if (entry.IsEmpty()) continue;
    if (entry.start <= offset) {
      room.start = std::max(room.start, entry.end());
    } else {
      room.end = std::min(room.end, entry.start);
    }
  }
  return room;
}

void MarkForRewriting(std::span<PartitionEntry> entries) {
  for (PartitionEntry& entry : entries) entry.rewrite = true;
}

// GPT

NTSTATUS InsertGptEntry(DriveLayout& layout, const InsertPosition& position, const ByteRange& range,
                        const GUID& type, const wchar_t* name) {
  PartitionEntry entry{PartitionStyle::kGpt, range.start, range.length(), position.number};
  entry.gpt = {.type = type, .name = name};
  if (basement::CGuidGen::Create(&entry.gpt.id) != S_OK) {
    return kStorageErrors.SystemCall(STATUS_UNSUCCESSFUL);
  }
  layout.entries.insert(layout.entries.begin() + position.index, entry);
  MarkForRewriting(std::span{layout.entries}.subspan(position.index));
  return STATUS_SUCCESS;
}

NTSTATUS InsertIntoGpt(DriveLayout& layout, const CDrive& drive, const InsertPosition& position,
                       ByteRange& range) {
  if (layout.entries.size() >= layout.gpt.max_partition_count) {
    return kStorageErrors.InvalidParameter();
  }
  const ByteRange usable = RangeAt(layout.gpt.usable_start, layout.gpt.usable_length);
  RETURN_IF_FAILED(PlaceWithin(RoomAround(range.start, usable, layout.entries), drive,
                               AlignmentKind::kNone, range));
  return InsertGptEntry(layout, position, range, kBasicDataPartition, L"basic data partition");
}

// MBR

// The sector that describes the entry, which is not a link.
uint64_t BootRecordOf(const PartitionEntry& entry, const CDrive& drive) {
  return entry.start - uint64_t{entry.mbr.hidden_sectors} * drive.bytes_per_sector;
}

void CountFrom(uint64_t boot_record, PartitionEntry& entry, const CDrive& drive) {
  entry.mbr.hidden_sectors =
      static_cast<uint32_t>((entry.start - boot_record) / drive.bytes_per_sector);
}

PartitionEntry MbrEntry(const ByteRange& range, uint8_t type, uint32_t number) {
  return {.start = range.start,
          .length = range.length(),
          .number = number,
          .mbr = {.type = type, .recognized = !IsExtendedType(type)}};
}

// What a boot record takes in front of its partition.
uint64_t BootRecordSize(const CDrive& drive, AlignmentKind alignment) {
  return std::max(GetDriveAlignment(&drive, alignment), drive.bytes_per_sector);
}

// Places a partition in a room whose beginning its boot record needs. Without an alignment to make
// up for the move, the partition keeps its end.
NTSTATUS PlaceBehindBootRecord(ByteRange room, const CDrive& drive, NewPartition& partition) {
  ByteRange& range = partition.range;
  if (range.start == room.start) {
    const uint64_t start = range.start + BootRecordSize(drive, partition.alignment);
    const bool aligned = GetDriveAlignment(&drive, partition.alignment) != 0;
    range = aligned ? RangeAt(start, range.length()) : ByteRange{start, range.end};
  }
  room.start += drive.bytes_per_sector;
  return PlaceWithin(room, drive, partition.alignment, range);
}

Entries LogicalPartitions(const DriveLayout& layout) {
  Entries logicals;
  std::ranges::copy_if(std::span{layout.entries}.subspan(TopLevel(layout).size()),
                       std::back_inserter(logicals), IsPartition);
  return logicals;
}

// Makes the chain of boot records anew. The first is the first sector of the extended partition;
// each of the others lies where its partition's hidden sectors say.
void SetLogicalPartitions(DriveLayout& layout, const CDrive& drive, const Entries& logicals) {
  const PartitionEntry* container = FindContainer(layout);
  const uint64_t first_record = container != nullptr ? container->start : 0;
  const size_t groups = container != nullptr ? std::max<size_t>(logicals.size(), 1) : 0;
  layout.entries.resize(kGroup);
  layout.entries.resize(kGroup + groups * kGroup, {.rewrite = true});

  for (size_t i = 0; i < std::min(groups, logicals.size()); ++i) {
    const std::span group = std::span{layout.entries}.subspan(kGroup + i * kGroup, kGroup);
    group[0] = logicals[i];
    if (i == 0) CountFrom(first_record, group[0], drive);
    if (i + 1 < logicals.size()) {
      const PartitionEntry& next = logicals[i + 1];
      group[1] = MbrEntry({BootRecordOf(next, drive), next.end()}, PARTITION_EXTENDED, 0);
      CountFrom(first_record, group[1], drive);
    }
    MarkForRewriting(group);
  }
}

// A boot record may lie far in front of its partition, as the first does once its own partition is
// deleted. Where that is in the way, it moves up to the partition.
void MoveBootRecordBehind(uint64_t offset, PartitionEntry& logical, const CDrive& drive) {
  if (BootRecordOf(logical, drive) >= offset) return;
  const uint64_t size =
      std::min(BootRecordSize(drive, AlignmentKind::kPartition), logical.start - offset);
  CountFrom(logical.start - size, logical, drive);
}

NTSTATUS InsertLogical(DriveLayout& layout, const CDrive& drive, uint32_t number,
                       NewPartition& partition) {
  const PartitionEntry* container = FindContainer(layout);
  if (container == nullptr) return kStorageErrors.InvalidParameter();
  Entries logicals = LogicalPartitions(layout);
  const auto next = std::ranges::find_if(logicals, [&](const PartitionEntry& logical) {
    return logical.start > partition.range.start;
  });
  ByteRange room = RoomAround(partition.range.start, container->range(), logicals);
  if (next != logicals.end()) {
    const uint64_t record = BootRecordOf(*next, drive);
    const bool moves = record < partition.range.end;
    room.end = std::min(room.end, moves ? next->start - drive.bytes_per_sector : record);
  }
  RETURN_IF_FAILED(PlaceBehindBootRecord(room, drive, partition));

  const ByteRange& range = partition.range;
  PartitionEntry entry = MbrEntry(range, partition.type, number);
  CountFrom(
      range.start - std::min(BootRecordSize(drive, partition.alignment), range.start - room.start),
      entry, drive);
  if (next != logicals.end()) MoveBootRecordBehind(range.end, *next, drive);
  logicals.insert(next, entry);
  SetLogicalPartitions(layout, drive, logicals);
  return STATUS_SUCCESS;
}

NTSTATUS InsertPrimary(DriveLayout& layout, const CDrive& drive, const InsertPosition& position,
                       NewPartition& partition) {
  layout.entries.resize(std::max(layout.entries.size(), kGroup));
  if (std::ranges::none_of(TopLevel(layout), &PartitionEntry::IsEmpty)) {
    return kStorageErrors.InvalidParameter();
  }
  const ByteRange room = RoomAround(partition.range.start, {0, drive.capacity}, TopLevel(layout));
  RETURN_IF_FAILED(room.start == 0
                       ? PlaceBehindBootRecord(room, drive, partition)
                       : PlaceWithin(room, drive, partition.alignment, partition.range));
  PartitionEntry entry = MbrEntry(partition.range, partition.type, position.number);
  CountFrom(0, entry, drive);

  // The next empty entry makes way, or else the last one before the new one.
  Entries& entries = layout.entries;
  entries.insert(entries.begin() + position.index, entry);
  size_t spare = position.index;
  while (spare < kGroup && !entries[spare].IsEmpty()) ++spare;
  while (!entries[spare].IsEmpty()) --spare;
  entries.erase(entries.begin() + spare);
  MarkForRewriting(std::span{entries}.first(kGroup));

  if (entry.IsExtended()) SetLogicalPartitions(layout, drive, {});
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS LocateInsertion(const DriveLayout& layout, uint64_t start, InsertPosition* position) {
  const bool occupied = std::ranges::any_of(layout.entries, [&](const PartitionEntry& entry) {
    return IsPartition(entry) && entry.range().Contains(start);
  });
  if (occupied || layout.style == PartitionStyle::kRaw) return kStorageErrors.InvalidParameter();

  const PartitionEntry* container = FindContainer(layout);
  const bool logical = container != nullptr && container->range().Contains(start);
  *position = {.number = UnusedNumber(layout), .logical = logical};
  const size_t top_level = TopLevel(layout).size();
  for (size_t i = 0; i < (logical ? layout.entries.size() : top_level); ++i) {
    const PartitionEntry& entry = layout.entries[i];
    const bool is_link = i >= top_level && entry.IsExtended();
    if (entry.IsEmpty() || is_link || entry.start > start) continue;
    position->previous = i;
    position->index = logical ? base::RoundDown(i, kGroup) + kGroup : i + 1;
  }
  return STATUS_SUCCESS;
}

NTSTATUS InsertPartition(DriveLayout& layout, const CDrive& drive, const InsertPosition& position,
                         NewPartition& partition) {
  if (drive.bytes_per_sector == 0) return kStorageErrors.InvalidParameter();
  if (layout.style == PartitionStyle::kGpt) {
    return InsertIntoGpt(layout, drive, position, partition.range);
  }
  // A disk has one extended partition at most.
  if (IsExtendedType(partition.type) && FindContainer(layout) != nullptr) {
    return kStorageErrors.InvalidParameter();
  }
  return position.logical ? InsertLogical(layout, drive, position.number, partition)
                          : InsertPrimary(layout, drive, position, partition);
}

void RemovePartition(DriveLayout& layout, const CDrive& drive, size_t index) {
  Entries& entries = layout.entries;
  if (layout.style == PartitionStyle::kGpt) {
    entries.erase(entries.begin() + index);
    return MarkForRewriting(entries);
  }
  if (index >= kGroup) {
    entries[index] = {};
    return SetLogicalPartitions(layout, drive, LogicalPartitions(layout));
  }
  entries.resize(entries[index].IsExtended() ? kGroup : std::max(entries.size(), kGroup));
  entries[index] = {};
  std::rotate(entries.begin() + index, entries.begin() + index + 1, entries.begin() + kGroup);
  MarkForRewriting(std::span{entries}.first(kGroup));
}

NTSTATUS PutReservedPartition(DriveLayout& layout, const CDrive& drive) {
  const uint64_t size =
      drive.capacity <= kLargestSmallDisk ? kReservedSizeOfSmallDisk : kReservedSizeOfLargeDisk;
  if (layout.style != PartitionStyle::kGpt) return kStorageErrors.InvalidParameter();
  if (size > layout.gpt.usable_length) return ImpossibleSize();
  layout.entries.clear();
  return InsertGptEntry(layout, {.number = 1}, RangeAt(layout.gpt.usable_start, size),
                        kMicrosoftReservedPartition, L"Microsoft reserved partition");
}

}  // namespace storage
