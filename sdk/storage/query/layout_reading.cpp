#include "sdk/storage/query/layout_reading.h"

#include <algorithm>
#include <new>
#include <span>

#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/model/volume.h"
#include "sdk/storage/native/partition_table.h"
#include "sdk/storage/query/errors.h"

namespace storage {
namespace {

constexpr size_t kFirstLogicalEntry = kEntriesPerBootRecord;

bool IsUnused(const PartitionEntry& entry) { return entry.number == 0 && entry.length == 0; }

bool IsLdmPartition(const PartitionEntry& entry) {
  if (entry.style == PartitionStyle::kGpt) return entry.gpt.type == kLdmDataPartition;
  return entry.mbr.type == PARTITION_LDM;
}

uint64_t HiddenBytes(const PartitionEntry& entry, uint32_t sector) {
  return std::min(uint64_t{entry.mbr.hidden_sectors} * sector, entry.start);
}

// Where the records of the extended partition lie. Each is named by a link and by its partition's
// hidden sectors, and either may be missing. An extended partition without a logical one still
// has its first record, which the master boot record names: overwritten, the chain is broken.
void ClaimBootRecords(const DriveLayout& layout, uint32_t sector, std::vector<ByteRange>& claims) {
  for (size_t index = 0; index < layout.entries.size(); ++index) {
    const PartitionEntry& entry = layout.entries[index];
    if (IsUnused(entry)) continue;
    if (entry.IsExtended()) {
      claims.push_back(RangeAt(entry.start, sector));
    } else if (index >= kFirstLogicalEntry) {
      claims.push_back(RangeAt(entry.start - HiddenBytes(entry, sector), sector));
    }
  }
}

// A system that does not know the GPT shows the MBR before it, which may mirror some partitions or
// none. And a dynamic disk that does not pass for one has a database and volumes beside its table.
bool HidesAnotherTable(const DriveLayout& layout) {
  return std::ranges::any_of(layout.entries, [&](const PartitionEntry& entry) {
    return entry.mbr.type == windows_system::kGptProtectiveType ||
           (entry.mbr.type == PARTITION_LDM && !layout.IsDynamicMbr());
  });
}

// The system follows one extended partition only, and ends its list without a word at a record that
// it cannot read. An extended partition without any record is merely empty.
bool HasUnfollowedLink(const DriveLayout& layout) {
  const size_t links = std::ranges::count_if(layout.entries, &PartitionEntry::IsExtended);
  return links > 1 && layout.entries.size() <= links * kEntriesPerBootRecord;
}

// The system follows the links of the extended boot records as it finds them, and goes round a loop
// until a limit of its own. The entries up to the first record that it lists a second time.
size_t FollowedEntries(const DriveLayout& layout) {
  const std::span<const PartitionEntry> entries{layout.entries};
  std::vector<uint64_t> reached;
  for (size_t first = 0; first + kEntriesPerBootRecord <= entries.size();
       first += kEntriesPerBootRecord) {
    const auto record = entries.subspan(first, kEntriesPerBootRecord);
    const auto link = std::ranges::find_if(record, &PartitionEntry::IsExtended);
    if (link == record.end()) break;
    if (std::ranges::find(reached, link->start) != reached.end()) {
      return first + kEntriesPerBootRecord;
    }
    reached.push_back(link->start);
  }
  return entries.size();
}

bool GoesRound(const DriveLayout& layout) {
  return FollowedEntries(layout) < layout.entries.size();
}

// A table without partitions claims nothing: such a disk is unallocated from end to end.
std::vector<ByteRange> ClaimedRanges(const DriveLayout& layout, uint32_t sector) {
  if (std::ranges::all_of(layout.entries, IsUnused)) return {};
  return TakenRanges(layout, sector);
}

}  // namespace

std::vector<ByteRange> TakenRanges(const DriveLayout& layout, uint32_t sector) {
  const bool is_blank =
      layout.style == PartitionStyle::kMbr && layout.entries.empty() && layout.mbr_signature == 0;
  if (is_blank || layout.style == PartitionStyle::kRaw) return {};
  if (HidesAnotherTable(layout) || GoesRound(layout)) return {{0, UINT64_MAX}};
  std::vector<ByteRange> claims{{0, sector}};
  if (layout.style == PartitionStyle::kGpt) {
    const ByteRange usable = RangeAt(layout.gpt.usable_start, layout.gpt.usable_length);
    claims.push_back({0, usable.start});
    claims.push_back({usable.end, UINT64_MAX});
  } else {
    ClaimBootRecords(layout, sector, claims);
  }
  const bool chain_is_cut = HasUnfollowedLink(layout);
  for (const PartitionEntry& entry : layout.entries) {
    if (IsUnused(entry) || IsLdmPartition(entry)) continue;
    if (!entry.IsExtended() || chain_is_cut) claims.push_back(entry.range());
  }
  return claims;
}

bool HidesPartitions(const DriveLayout& layout) {
  return HidesAnotherTable(layout) || HasUnfollowedLink(layout) || GoesRound(layout);
}

namespace {

class RegionReader {
 public:
  RegionReader(CDrive& drive, LayoutForm form)
      : drive_(drive),
        form_(form),
        sector_(drive.bytes_per_sector),
        alignment_sectors_(std::max(drive.partition_alignment / sector_, 1U)) {}

  void Read(const DriveLayout& layout) {
    if (layout.style == PartitionStyle::kMbr) drive_.mbr_signature = layout.mbr_signature;
    drive_.claimed_ranges = ClaimedRanges(layout, sector_);

    const size_t followed = FollowedEntries(layout);
    for (size_t index = 0; index < followed; ++index) {
      const PartitionEntry& entry = layout.entries[index];
      if (index == 0) {
        basement::TraceLine(
            base::Format(L"===== ReadOutRegions begin disk: %u =====\r\n", drive_.disk_number));
      }
      basement::TraceLine(DescribeEntry(entry));
      // The trace of a layout that we cannot read ends without its closing line.
      if (entry.style != PartitionStyle::kMbr && entry.style != PartitionStyle::kGpt) return;
      if (IsUnused(entry)) continue;
      if (!entry.IsExtended()) {
        AddPartition(entry, index);
      } else if (index < kFirstLogicalEntry) {
        drive_.AddRegion(entry.start, entry.length, RegionFlag::kExtended);
      }
    }
    if (!layout.entries.empty()) basement::TraceLine(L"===== ReadOutRegions end =====\r\n");
  }

 private:
  void AddPartition(const PartitionEntry& entry, size_t index) {
    CRegion& region = drive_.AddRegion(entry.start, entry.length, RegionFlag::kPartition);
    const auto volume = std::make_shared<CVolume>();
    // A partition without a number has no device, and partition 0 would be the whole disk.
    if (entry.number != 0) volume->name = PartitionDeviceName(drive_.disk_number, entry.number);
    volume->partition_number = entry.number;
    volume->flags = VolumeFlag::kPartition;
    volume->AddExtent(region);

    if (entry.style == PartitionStyle::kGpt) return DescribeGpt(entry.gpt, region, *volume);
    DescribeMbr(entry.mbr, *volume);
    if (index >= kFirstLogicalEntry) region.flags.Set(RegionFlag::kInExtended);
    if (entry.mbr.hidden_sectors != 0 && index % kEntriesPerBootRecord == 0) AddGap(entry, index);
  }

  void DescribeGpt(const PartitionEntry::Gpt& gpt, CRegion& region, CVolume& volume) {
    if (gpt.type == kLdmMetadataPartition || gpt.type == kLdmDataPartition) {
      drive_.kind = DriveKind::kDynamic;
      region.flags = RegionFlag::kDynamicArea;
    }
    if (gpt.type == kEfiSystemPartition || gpt.type == kMicrosoftReservedPartition) {
      region.flags.Set(RegionFlag::kReserved);
      volume.flags.Set(VolumeFlag::kHidden);
    }
    if (gpt.type == kLdmMetadataPartition) {
      volume.flags.Set(VolumeFlag::kHidden);
    } else {
      volume.label = gpt.name;
    }
  }

  static void DescribeMbr(const PartitionEntry::Mbr& mbr, CVolume& volume) {
    volume.partition_type = mbr.type;
    if (!mbr.active) return;
    volume.boot_indicator = kActiveBootIndicator;
    volume.flags.Set(VolumeFlag::kActive);
  }

  // The sectors between a boot record and its partition, but no more than one unit of alignment.
  void AddGap(const PartitionEntry& entry, size_t index) {
    const uint32_t hidden = entry.mbr.hidden_sectors;
    const uint32_t track_sectors = drive_.bytes_per_track / sector_;
    if (hidden % alignment_sectors_ != 0 && track_sectors != 0 && hidden % track_sectors == 0) {
      alignment_sectors_ = track_sectors;
      drive_.SetAlignment(track_sectors * sector_);
    }

    const uint64_t distance = HiddenBytes(entry, sector_);
    const uint64_t length = std::min(distance, uint64_t{alignment_sectors_} * sector_);
    if (length == 0) return;
    const bool at_partition = index == kFirstLogicalEntry && form_ == LayoutForm::kExtended;
    CRegion& gap = drive_.AddRegion(entry.start - (at_partition ? length : distance), length,
                                    RegionFlag::kGap);
    if (index >= kFirstLogicalEntry) gap.flags.Set(RegionFlag::kInExtended);
  }

  CDrive& drive_;
  const LayoutForm form_;
  const uint32_t sector_;
  uint32_t alignment_sectors_;
};

NTSTATUS ReadOut(CDrive* drive, const DriveLayout* layout, LayoutForm form) try {
  if (drive == nullptr || layout == nullptr || drive->bytes_per_sector == 0) {
    return kDiskErrors.InvalidParameter();
  }
  RegionReader(*drive, form).Read(*layout);
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  return kDiskErrors.OutOfMemory();
}

}  // namespace

LayoutForm LayoutFormOf(const windows_system::CSystemObject& system) {
  return system.IsXPOrLater() ? LayoutForm::kExtended : LayoutForm::kLegacy;
}

NTSTATUS ReadDriveLayout(HANDLE disk, LayoutForm form, QueryBuffer& buffer, DriveLayout* layout) {
  const ULONG code =
      form == LayoutForm::kLegacy ? IOCTL_DISK_GET_DRIVE_LAYOUT : IOCTL_DISK_GET_DRIVE_LAYOUT_EX;
  base::ByteSpan reply;
  RETURN_IF_FAILED(buffer.Control(disk, code, &reply));
  std::optional<DriveLayout> parsed = ParseDriveLayout(form, reply);
  if (!parsed) return STATUS_BAD_MASTER_BOOT_RECORD;
  *layout = std::move(*parsed);
  return STATUS_SUCCESS;
}

NTSTATUS ReadOutRegions(CDrive* drive, const DriveLayout* layout) {
  return ReadOut(drive, layout, LayoutForm::kExtended);
}

NTSTATUS ReadOutRegionsLegacy(CDrive* drive, const DriveLayout* layout) {
  return ReadOut(drive, layout, LayoutForm::kLegacy);
}

basement::CUString PartitionDeviceName(uint32_t disk_number, uint32_t partition_number) {
  return base::Format(L"\\Device\\Harddisk%u\\Partition%u", disk_number, partition_number);
}

}  // namespace storage
