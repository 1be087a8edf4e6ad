/*
 * Derives the records that the service reports from the current disks and volumes, keeping no list
 * of its own. Regions come first: a disk's free space is summed from them, and their identifiers
 * also name the holders of file systems on basic disks. Identifiers are computed from serials and
 * offsets, so an object gets the same one on each call, and FindDisk and FindVolume go back by
 * comparing them. The edit hooks and the region skew alter what is reported, not the disks
 * themselves.
 */
#include "tests/machine/services/ldm_view.h"

#include <algorithm>

#include "base/text.h"
#include "tests/machine/storage/partition_table.h"

namespace machine::ldm {
namespace {

using enum RegionInfo::Type;

DiskStyle StyleOf(const ManagedDisk& disk) {
  // A lost disk has no partition table to ask and counts as MBR.
  if (!disk.device || disk.device->table().style == PARTITION_STYLE_MBR) return kMbrStyle;
  return disk.device->table().style == PARTITION_STYLE_GPT ? kGptStyle : kNoStyle;
}

uint32_t StatusOf(const ManagedDisk& disk) {
  // Missing and failed stand alone, while online and offline combine with the foreign bit: an
  // online foreign disk has 0x1 | 0x200 = 0x201.
  if (disk.state == DiskState::kMissing) return DiskInfo::kMissing;
  if (disk.state == DiskState::kFailed) return DiskInfo::kFailed;
  return (disk.state == DiskState::kOnline ? DiskInfo::kOnline : DiskInfo::kOffline) |
         (disk.foreign ? DiskInfo::kForeign : 0);
}

// From the first whole MiB behind `used` to `end`, if that is a MiB or more.
std::optional<Range> Tail(uint64_t used, uint64_t end) {
  // With 10.5 MiB used and an end at 12 MiB, the range is 11 to 12 MiB; with an end at 11.5 MiB
  // there is none. A start already on a whole MiB stays.
  const uint64_t start = base::RoundUp<uint64_t>(used, base::kMiB);
  return start + base::kMiB <= end ? std::optional{Range{start, end - start}} : std::nullopt;
}

}  // namespace

// Spelled out because the two enums differ in order: mirrored is 4 and striped 5. LayoutOf
// searches through these numbers to get back.
uint32_t LayoutNumber(Layout layout) {
  static const std::map<Layout, uint32_t> kNumbers = {{Layout::kSimple, VolumeInfo::kSimple},
                                                      {Layout::kSpanned, VolumeInfo::kSpanned},
                                                      {Layout::kMirrored, VolumeInfo::kMirrored},
                                                      {Layout::kStriped, VolumeInfo::kStriped},
                                                      {Layout::kRaid5, VolumeInfo::kRaid5}};
  return kNumbers.at(layout);
}

uint64_t View::RegionId(const ManagedDisk& disk, uint64_t start, bool container) {
  constexpr uint64_t kPerDisk = 1'000'000'000;
  // Serial 2 and a start of 1 MiB give 3 * kIdBase + 2,000,004,096, or one more for a container.
  // Starts on 512-byte sectors make start / 256 even, so the added 1 meets no other region. Disks
  // must stay below 256 * 10^9 bytes, or the number would run into the next serial's.
  return 3 * kIdBase + disk.serial * kPerDisk + start / 256 + (container ? 1 : 0);
}

DiskInfo View::Describe(const ManagedDisk& disk) const {
  DiskInfo info{.id = Id(disk), .state = State(Id(disk)), .size = disk.size, .group = disk.group};
  for (const RegionInfo& region : Regions(disk)) {
    // Free space inside an extended partition has another type and is not counted.
    if (region.type == kFree) info.free += region.length;
  }
  info.type = disk.dynamic ? DiskInfo::kDynamic : DiskInfo::kBasic;
  info.status = StatusOf(disk);
  info.style = StyleOf(disk);
  // Made from the serial so that each disk differs: serial 3 has port 13, path 23 and lun 33.
  info.port = 10 + disk.serial;
  info.path = 20 + disk.serial;
  info.lun = 30 + disk.serial;
  // Number, signature and GUID come from the device, so a lost disk keeps a zero identity and gets
  // a fixed name.
  if (disk.device) {
    const PartitionTable& table = disk.device->table();
    info.identity =
        info.style == kGptStyle ? table.gpt.DiskId : GUID{table.mbr.Signature, 0, 0, {}};
    info.name = base::Format(L"\\Device\\Harddisk%d", disk.device->number());
  } else {
    info.name = disk.state == DiskState::kMissing ? L"Missing" : L"FAILED";
  }
  // Runs last, so that a test can override any field.
  if (edit_disk) edit_disk(info);
  return info;
}

std::vector<DiskInfo> View::Disks() const {
  std::vector<DiskInfo> infos;
  for (const ManagedDisk* const disk : disks().disks()) infos.push_back(Describe(*disk));
  return infos;
}

RegionInfo View::NewRegion(const ManagedDisk& disk, uint32_t type, Range range) const {
  const uint64_t id = RegionId(disk, range.offset, type == kExtended);
  return {.id = id,
          .state = State(id),
          .disk = Id(disk),
          .start = range.offset,
          .length = range.length,
          .type = type,
          .style = StyleOf(disk)};
}

std::vector<RegionInfo> View::DynamicRegions(const ManagedDisk& disk) const {
  std::vector<RegionInfo> regions;
  for (const Range& free : disks().FreeRanges(disk)) {
    regions.push_back(NewRegion(disk, kFree, free));
  }
  for (const DynamicVolume* const volume : disks().volumes()) {
    for (const DynamicExtent& extent : volume->extents) {
      if (extent.disk != &disk) continue;
      RegionInfo region = NewRegion(disk, kExtent, {extent.offset, extent.length});
      // The identifier was built from the true offset, so the skew moves the reported start only.
      region.start -= region_skew;
      region.volume = Id(*volume);
      // System and active belong to the volume, so each of its extents carries them.
      region.flags =
          (volume->system ? RegionInfo::kSystem : 0) | (volume->active ? RegionInfo::kActive : 0);
      regions.push_back(region);
    }
  }
  return regions;
}

// Of the free space, only that behind the last partition and behind the last logical drive.
std::vector<RegionInfo> View::BasicRegions(const ManagedDisk& disk) const {
  // A basic disk must have its device, as the regions come from its partition table.
  const PartitionTable& table = disk.device->table();
  const bool is_mbr = table.style == PARTITION_STYLE_MBR;
  std::vector<RegionInfo> regions;
  // The first MiB is never offered: an empty disk of 66 MiB has 65 MiB free.
  uint64_t used = base::kMiB, extended_used = 0, extended_end = 0;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const PARTITION_INFORMATION_EX& entry = table.entries[i];
    const Range range(entry.StartingOffset.QuadPart, entry.PartitionLength.QuadPart);
    const bool container = is_mbr && IsContainerPartition(entry.Mbr.PartitionType);
    // On an MBR disk the entries behind the first record's are logical drives. A container among
    // them only links to the next record, so it is skipped along with empty entries.
    const bool logical = is_mbr && i >= kEntriesPerRecord;
    if (range.length == 0 || (container && logical)) continue;
    RegionInfo region = NewRegion(disk,
                                  container ? kExtended
                                  : logical ? kLogical
                                            : kPrimary,
                                  range);
    region.number = entry.PartitionNumber;
    if (is_mbr) {
      region.mbr_type = entry.Mbr.PartitionType;
    } else {
      region.gpt_type = entry.Gpt.PartitionType;
      region.gpt_name = entry.Gpt.Name;
    }
    regions.push_back(region);
    // The maximum is needed because entries may be in any order, and logical drives end inside the
    // extended partition.
    used = std::max(used, range.offset + range.length);
    if (container) extended_end = range.offset + range.length;
    if (logical) extended_used = range.offset + range.length;
  }
  if (const auto free = Tail(used, disk.size)) regions.push_back(NewRegion(disk, kFree, *free));
  if (const auto free = Tail(extended_used, extended_end)) {
    regions.push_back(NewRegion(disk, kFreeInExtended, *free));
  }
  return regions;
}

std::vector<RegionInfo> View::Regions(const ManagedDisk& disk) const {
  std::vector<RegionInfo> regions = disk.dynamic ? DynamicRegions(disk) : BasicRegions(disk);
  // Stable, so regions with the same start keep the order in which they were found. The hook comes
  // afterwards, and its own order is left alone.
  std::ranges::stable_sort(regions, {}, &RegionInfo::start);
  if (edit_regions) edit_regions(regions);
  return regions;
}

std::vector<VolumeInfo> View::Volumes() const {
  std::vector<VolumeInfo> infos;
  for (const DynamicVolume* const volume : disks().volumes()) {
    infos.push_back({.id = Id(*volume),
                     .state = State(Id(*volume)),
                     .layout = LayoutNumber(volume->layout),
                     .size = volume->size(),
                     .file_system = volume->formatted ? FileSystemId(Id(*volume)) : 0,
                     .status = volume->IsHealthy() ? VolumeInfo::kHealthy : VolumeInfo::kFailed});
  }
  return infos;
}

std::vector<FileSystemInfo> View::FileSystems() const {
  std::vector<FileSystemInfo> infos;
  // Formatted dynamic volumes come first, so a new access path, which takes the first entry, lands
  // on one of them if there is any.
  for (const DynamicVolume* const volume : disks().volumes()) {
    if (!volume->formatted) continue;
    infos.push_back({FileSystemId(Id(*volume)), Id(*volume), volume->TotalClusters(),
                     volume->FreeClusters(), DynamicVolume::kClusterSize, L"NTFS"});
  }
  for (const Volume* const volume : pc_.volumes()) {
    const ManagedDisk& disk = disks().Of(volume->disk());
    // Dynamic disks are covered by the loop above.
    if (disk.dynamic) continue;
    // Computed as NewRegion does for a partition that is no container, so holder and region have
    // the same identifier. Name and sizes stay empty for these.
    const uint64_t holder = RegionId(disk, volume->offset());
    infos.push_back({.id = FileSystemId(holder), .holder = holder});
  }
  return infos;
}

std::vector<LetterInfo> View::Letters() const {
  std::vector<LetterInfo> infos;
  // All 26 letters are listed, held or not, so a letter's place is its distance from A: C is at 2.
  // at() throws for a letter outside A to Z.
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) infos.push_back({letter, State(letter)});
  for (const DynamicVolume* const volume : disks().volumes()) {
    if (const wchar_t letter = volume->letter()) infos.at(letter - L'A').holder = Id(*volume);
  }
  return infos;
}

// Lost disks are searched too, which lets UninitializeDisk reach them. Null means no match, and
// DiskOf turns it into a refusal.
ManagedDisk* View::FindDisk(uint64_t id) const {
  for (ManagedDisk* const disk : disks().disks()) {
    if (Id(*disk) == id) return disk;
  }
  return nullptr;
}

DynamicVolume* View::FindVolume(uint64_t id) const {
  for (DynamicVolume* const volume : disks().volumes()) {
    if (Id(*volume) == id) return volume;
  }
  return nullptr;
}

}  // namespace machine::ldm
