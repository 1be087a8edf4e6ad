#include "sdk/storage/query/region_completion.h"

#include <algorithm>
#include <new>

#include "base/arithmetic.h"
#include "sdk/storage/model/model_order.h"
#include "sdk/storage/model/volume.h"
#include "sdk/storage/query/errors.h"

namespace storage {
namespace {

using enum RegionFlag;

constexpr RegionFlags kFreeSpace = kUnallocated | kSmallUnallocated;
constexpr uint64_t kSmallestSector = 512;
constexpr uint64_t kDynamicDatabaseSize = base::kMiB;

bool IsPlain(const CRegion& region) { return !region.flags.Has(kSystemRegions); }

bool HoldsData(const CRegion& region) {
  return region.volume != nullptr || region.flags.Has(kPartition | kDynamicExtent);
}

bool IsHiddenPartition(const CRegion& region) {
  return region.volume != nullptr && region.volume->flags.Has(VolumeFlag::kHidden);
}

void ExtendDownToZero(CRegion& region) {
  region.length = region.end();
  region.start = 0;
}

void EndAt(CRegion& region, uint64_t end) { region.length = ByteRange{region.start, end}.length(); }

// What is left of the pieces without the hole.
std::vector<ByteRange> Subtract(const std::vector<ByteRange>& pieces, const ByteRange& hole) {
  std::vector<ByteRange> rest;
  for (const ByteRange& piece : pieces) {
    if (!piece.Overlaps(hole)) {
      rest.push_back(piece);
      continue;
    }
    if (piece.start < hole.start) rest.push_back({piece.start, hole.start});
    if (hole.end < piece.end) rest.push_back({hole.end, piece.end});
  }
  return rest;
}

class Completion {
 public:
  explicit Completion(CDrive& drive)
      : drive_(drive),
        capacity_(drive.capacity),
        sector_(drive.bytes_per_sector != 0 ? drive.bytes_per_sector : kSmallestSector),
        alignment_(std::max<uint64_t>(drive.partition_alignment, sector_)),
        cylinder_(drive.GetBytesPerCylinder()) {}

  void Run() {
    if (drive_.regions.empty()) {
      drive_.AddRegion(0, capacity_, kUnallocated);
    } else {
      MarkBothEnds();
      FillBetweenRegions();
      if (drive_.kind == DriveKind::kBasicMbr) FillBehindLastRegion();
    }
    KeepClearOfData();
    KeepClearOfClaims();
    SortRegions();
  }

 private:
  void SortRegions() { SortBy(drive_.regions, CompareRegionStart); }

  ExtentList SortedRegions() {
    SortRegions();
    ExtentList regions;
    for (const auto& region : drive_.regions) regions.push_back(region.get());
    return regions;
  }

  void Add(ByteRange range, RegionFlags flags) {
    range.end = std::min(range.end, capacity_);
    if (!range.empty()) drive_.AddRegion(range.start, range.length(), flags);
  }

  RegionFlags SpaceKind(const ByteRange& range) const {
    return range.length() > cylinder_ ? kUnallocated : kSmallUnallocated;
  }

  RegionFlags PlaceOf(uint64_t offset) const {
    const bool inside = extended_ != nullptr && extended_->range().Contains(offset);
    return inside ? kInExtended : RegionFlags{};
  }

  void AddSpace(const ByteRange& range) { Add(range, SpaceKind(range) | PlaceOf(range.start)); }

  void MarkBothEnds() {
    SortRegions();
    CRegion& first = *drive_.regions.front();
    CRegion& last = *drive_.regions.back();
    switch (drive_.kind) {
      case DriveKind::kBasicGpt:
        MarkGptHead(first);
        MarkGptTail(last);
        break;
      case DriveKind::kDynamic:
        MarkHead(first, first.start);
        MarkDynamicDatabase(last);
        break;
      case DriveKind::kBasicMbr:
        MarkHead(first, std::min(first.start, alignment_));
        break;
      default:
        break;
    }
  }

  void MarkHead(CRegion& first, uint64_t length) {
    if (IsPlain(first)) return Add({0, length}, kGap);
    MarkBefore(first);
  }

  void MarkGptHead(CRegion& first) {
    if (IsPlain(first) || IsHiddenPartition(first)) return Add({0, first.start}, kReserved);
    MarkBefore(first);
  }

  // A system region takes the head of the disk; but a partition's region is as long as the
  // partition, and the head becomes a region of the same kind.
  void MarkBefore(CRegion& first) {
    if (!HoldsData(first)) return ExtendDownToZero(first);
    Add({0, first.start}, first.flags & kSystemRegions);
  }

  // The backup header is the last sector, and the backup entries lie before it.
  void MarkGptTail(CRegion& last) {
    if (last.end() > capacity_ || capacity_ < kSmallestSector) return;
    const uint64_t header = base::RoundDown(capacity_ - kSmallestSector, sector_);
    if (last.end() > header) last.length -= std::min(last.length, capacity_ - header);

    uint64_t start = header;
    for (const ByteRange& claimed : drive_.claimed_ranges) {
      if (claimed.Contains(header)) start = std::min(start, std::max(claimed.start, last.end()));
    }
    Add({start, capacity_}, kReserved);
  }

  void MarkDynamicDatabase(const CRegion& last) {
    if (last.end() >= capacity_) return;
    const uint64_t database = capacity_ - std::min(capacity_, kDynamicDatabaseSize);
    Add({IsPlain(last) ? last.end() : database, capacity_}, kDynamicArea);
  }

  void FillBetweenRegions() {
    CRegion* previous = nullptr;
    for (CRegion* region : SortedRegions()) {
      if (region->end() > capacity_) EndAt(*region, capacity_);
      if (region->flags.Has(kExtended)) extended_ = region;
      if (previous != nullptr) FillBetween(*previous, *region);
      previous = region;
    }
  }

  void FillBetween(CRegion& previous, const CRegion& next) {
    ByteRange space{previous.end(), next.start};
    if (&previous == extended_) {
      if (next.start <= previous.start) return;
      space = OpenExtendedPartition(next);
    } else if (space.empty()) {
      return;
    } else if (extended_ && previous.flags.Has(kInExtended) && !next.flags.Has(kInExtended)) {
      space.end = std::clamp(extended_->end(), space.start, next.start);
    }

    if (previous.flags.Has(kUnallocated)) return EndAt(previous, next.start);
    if (!IsPlain(previous) && (previous.end() % alignment_ != 0 || space.length() < cylinder_)) {
      return PadSystemRegion(previous, next.start);
    }
    AddSpace(space);
    const ByteRange behind_extended{space.end, next.start};
    Add(behind_extended, SpaceKind(behind_extended));
  }

  // Gives the space at the start of the extended partition, behind its boot record if that has no
  // region yet.
  ByteRange OpenExtendedPartition(const CRegion& next) {
    if (!IsPlain(next)) return {extended_->start, next.start};
    const uint64_t end = std::min(next.start, extended_->end());
    const uint64_t boot_record_end = std::min(RangeAt(extended_->start, alignment_).end, end);
    Add({extended_->start, boot_record_end}, kGap | kInExtended);
    return {boot_record_end, end};
  }

  // A system region takes the space behind it up to the next boundary, or all of it if the rest
  // would be of no use.
  void PadSystemRegion(CRegion& region, uint64_t next_start) {
    const ByteRange usable{base::RoundDown(region.end(), alignment_) + alignment_, next_start};
    if (HoldsData(region)) return LeaveGapBehind(region, usable);
    if (usable.length() <= cylinder_) return EndAt(region, std::min(next_start, capacity_));
    EndAt(region, std::min(usable.start, capacity_));
    AddSpace(usable);
  }

  // A partition's region never grows past the partition: what would pad it is a gap.
  void LeaveGapBehind(const CRegion& region, const ByteRange& usable) {
    const bool is_of_use = usable.length() > cylinder_;
    const uint64_t gap_end = is_of_use ? usable.start : usable.end;
    Add({region.end(), std::max(region.end(), gap_end)}, kGap | PlaceOf(region.end()));
    if (is_of_use) AddSpace(usable);
  }

  void FillBehindLastRegion() {
    drive_.Sort();
    CRegion* last = drive_.regions.back().get();
    if (last->flags.Has(kInExtended) && extended_ != nullptr && last->end() < extended_->end()) {
      AddSpace({last->end(), extended_->end()});
      last = extended_;
    } else if (last->flags.Has(kExtended)) {
      Add(last->range(), kUnallocated | kInExtended);
    }
    if (last->flags.Has(kUnallocated) && last->end() < capacity_) EndAt(*last, capacity_);
    AddSpace({last->end(), capacity_});
  }

  // Replaces a region by pieces of itself. Free space may become too small to count.
  void Split(const CRegion& region, const std::vector<ByteRange>& pieces) {
    const bool is_space = region.flags.Has(kFreeSpace);
    for (const ByteRange& piece : pieces) {
      Add(piece, is_space ? SpaceKind(piece) | (region.flags & kInExtended) : region.flags);
    }
    drive_.DeleteRegion(region);
  }

  // The walk looks at neighbours only, which is not enough where a table lists its partitions out
  // of order or lets them overlap.
  void KeepClearOfData() {
    std::vector<ByteRange> data;
    for (const auto& region : drive_.regions) {
      if (HoldsData(*region)) data.push_back(region->range());
    }
    for (const CRegion* region : SortedRegions()) {
      if (HoldsData(*region) || region->flags.Has(kExtended)) continue;
      std::vector<ByteRange> pieces{region->range()};
      for (const ByteRange& range : data) pieces = Subtract(pieces, range);
      if (pieces != std::vector{region->range()}) Split(*region, pieces);
    }
  }

  // What is claimed within unallocated space becomes a gap, which ends on a whole unit of the
  // alignment as the gap of any boot record does.
  void KeepClearOfClaims() {
    for (const CRegion* region : SortedRegions()) {
      if (!region->flags.Has(kFreeSpace)) continue;
      std::vector<ByteRange> free{region->range()};
      for (const ByteRange& claimed : drive_.claimed_ranges) {
        if (!claimed.Overlaps(region->range())) continue;
        free = Subtract(free, RangeAt(claimed.start, std::max(claimed.length(), alignment_)));
      }
      if (free == std::vector{region->range()}) continue;

      std::vector<ByteRange> gaps{region->range()};
      for (const ByteRange& piece : free) gaps = Subtract(gaps, piece);
      for (const ByteRange& gap : gaps) Add(gap, kGap | (region->flags & kInExtended));
      Split(*region, free);
    }
  }

  CDrive& drive_;
  const uint64_t capacity_;
  const uint64_t sector_;
  const uint64_t alignment_;
  const uint64_t cylinder_;
  CRegion* extended_ = nullptr;  // the last one that the walk has met
};

}  // namespace

NTSTATUS CompleteRegionList(CDrive* drive) try {
  if (drive == nullptr) return kDiskErrors.InvalidParameter();
  Completion(*drive).Run();
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  // Half of the work may have left space unchecked.
  std::erase_if(drive->regions, [](const auto& region) { return region->flags.Has(kFreeSpace); });
  return kDiskErrors.OutOfMemory();
}

void WithholdFreeSpace(CDrive& drive) {
  // The database's area begins behind the last whole cylinder that the volumes can have.
  const uint64_t largest_database = drive.GetBytesPerCylinder() + kDynamicDatabaseSize;
  for (const auto& region : drive.regions) {
    const bool is_database =
        region->volume != nullptr ? IsHiddenPartition(*region) : region->length <= largest_database;
    if (region->flags.Has(kFreeSpace) || (region->flags.Has(kDynamicArea) && !is_database)) {
      region->flags.Clear(kFreeSpace);
      region->flags.Set(kGap);
    }
  }
}

}  // namespace storage
