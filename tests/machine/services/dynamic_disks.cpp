#include "tests/machine/services/dynamic_disks.h"

#include <algorithm>

#include "tests/machine/storage/partition_table.h"

namespace machine {
namespace {

void Need(bool condition) {
  if (!condition) throw Refusal{E_INVALIDARG};
}

// An MBR that is empty, or gives the disk to the logical disk manager.
void WriteTable(const ManagedDisk& disk) {
  constexpr DWORD kSignatureBase = 0xD15C0000;
  PartitionTable table{.style = PARTITION_STYLE_MBR};
  table.mbr.Signature = kSignatureBase + disk.serial;
  table.entries.resize(kEntriesPerRecord);
  for (PARTITION_INFORMATION_EX& entry : table.entries) entry.RewritePartition = TRUE;
  if (disk.dynamic) {
    PARTITION_INFORMATION_EX& entry = table.entries.front();
    entry.StartingOffset.QuadPart = DynamicDisks::kMargin;
    entry.PartitionLength.QuadPart = disk.size - 2 * DynamicDisks::kMargin;
    entry.Mbr.PartitionType = PARTITION_LDM;
    entry.Mbr.HiddenSectors = DynamicDisks::kMargin / disk.device->sector_size();
  }
  disk.device->SetTable(table);
}

}  // namespace

ManagedDisk& DynamicDisks::AddDynamicDisk(uint64_t size) {
  const Exclusive exclusive;
  ManagedDisk& disk = Of(pc_.AddDisk({.style = Style::kBlank, .size = size}));
  ConvertToDynamic(disk);
  return disk;
}

ManagedDisk& DynamicDisks::AddForeignDisk(const std::wstring& group, uint64_t size) {
  const Exclusive exclusive;
  ManagedDisk& disk = AddDynamicDisk(size);
  disk.foreign = true;
  disk.group = group;
  return disk;
}

void DynamicDisks::Lose(ManagedDisk& disk, DiskState state) {
  const Exclusive exclusive;
  Need(disk.dynamic && disk.device);
  pc_.RemoveDisk(*std::exchange(disk.device, nullptr));
  disk.state = state;
  for (DynamicVolume* const volume : volumes_) volume->Show(volume->IsRunning());
}

ManagedDisk& DynamicDisks::Of(const Disk& device) {
  const Exclusive exclusive;
  const auto known = std::ranges::find(disks_, &device, &ManagedDisk::device);
  if (known != disks_.end()) return *known;
  return disks_.emplace_back(ManagedDisk{
      .serial = ++last_serial_, .device = const_cast<Disk*>(&device), .size = device.size()});
}

std::vector<ManagedDisk*> DynamicDisks::disks() {
  const Exclusive exclusive;
  for (const Disk* const device : pc_.disks()) {
    if (device->number() >= 0) Of(*device);
  }
  std::vector<ManagedDisk*> listed;
  for (ManagedDisk& disk : disks_) {
    if (disk.device ? disk.device->present() : !disk.forgotten) listed.push_back(&disk);
  }
  return listed;
}

std::vector<Range> DynamicDisks::FreeRanges(const ManagedDisk& disk) const {
  const Exclusive exclusive;
  std::vector<Range> used{{disk.size - kMargin, kMargin}};
  for (const DynamicVolume* const volume : volumes_) {
    for (const DynamicExtent& extent : volume->extents) {
      if (extent.disk == &disk) used.push_back({extent.offset, extent.length});
    }
  }
  std::ranges::sort(used, {}, &Range::offset);
  std::vector<Range> free;
  uint64_t position = kMargin;
  for (const Range& range : used) {
    if (range.offset > position) free.push_back({position, range.offset - position});
    position = range.offset + range.length;
  }
  return free;
}

bool DynamicDisks::HoldsVolume(const ManagedDisk& disk) const {
  return std::ranges::any_of(volumes_, [&](const auto* volume) { return volume->LiesOn(disk); });
}

void DynamicDisks::ConvertToDynamic(ManagedDisk& disk) {
  const Exclusive exclusive;
  Need(!disk.dynamic && disk.device->volumes().empty());
  disk.dynamic = true;
  disk.group = kOwnGroup;
  WriteTable(disk);
}

void DynamicDisks::ConvertToBasic(ManagedDisk& disk) {
  const Exclusive exclusive;
  Need(disk.dynamic && disk.device && !HoldsVolume(disk));
  disk.dynamic = disk.foreign = false;
  disk.group.clear();
  WriteTable(disk);
}

void DynamicDisks::Import(std::wstring group) {
  const Exclusive exclusive;
  for (ManagedDisk& disk : disks_) {
    if (!disk.dynamic || disk.group != group) continue;
    disk.foreign = false;
    disk.group = kOwnGroup;
  }
}

void DynamicDisks::Reactivate(ManagedDisk& disk) {
  const Exclusive exclusive;
  Need(disk.device != nullptr);
  disk.state = DiskState::kOnline;
}

void DynamicDisks::Forget(ManagedDisk& disk) {
  const Exclusive exclusive;
  Need(!disk.device && !HoldsVolume(disk));
  disk.forgotten = true;
}

DynamicVolume& DynamicDisks::NewVolume() {
  all_volumes_.push_back(
      std::make_shared<DynamicVolume>(pc_, ++last_serial_, all_volumes_.size() + 1));
  return *volumes_.emplace_back(all_volumes_.back().get());
}

// All members get an extent, or none does.
void DynamicDisks::Allocate(DynamicVolume& volume, const std::vector<Member>& members) {
  const size_t before = volume.extents.size();
  for (const auto& [disk, size] : members) {
    const std::vector<Range> free = disk->dynamic ? FreeRanges(*disk) : std::vector<Range>{};
    const auto room =
        std::ranges::find_if(free, [size = size](Range range) { return range.length >= size; });
    if (size == 0 || room == free.end() || disk->state != DiskState::kOnline) {
      volume.extents.resize(before);
      if (before == 0) std::erase(volumes_, &volume);
      throw Refusal{HRESULT_FROM_WIN32(ERROR_DISK_FULL)};
    }
    volume.extents.push_back({++last_serial_, disk, room->offset, size});
  }
}

DynamicVolume& DynamicDisks::CreateVolume(Layout layout, const std::vector<Member>& members) {
  const Exclusive exclusive;
  Need(!members.empty());
  DynamicVolume& volume = NewVolume();
  volume.layout = layout;
  Allocate(volume, members);
  volume.Show(true);
  return volume;
}

void DynamicDisks::DeleteVolume(DynamicVolume& volume) {
  const Exclusive exclusive;
  volume.Show(false);
  std::erase(volumes_, &volume);
}

void DynamicDisks::Grow(DynamicVolume& volume, const std::vector<Member>& members) {
  const Exclusive exclusive;
  Need(volume.layout == Layout::kSimple || volume.layout == Layout::kSpanned);
  Allocate(volume, members);
  for (const DynamicExtent& extent : volume.extents) {
    if (extent.disk != volume.extents.front().disk) volume.layout = Layout::kSpanned;
  }
}

void DynamicDisks::AddMirror(DynamicVolume& volume, ManagedDisk& disk) {
  const Exclusive exclusive;
  Need(volume.layout == Layout::kSimple && volume.extents.size() == 1 && !volume.LiesOn(disk));
  Allocate(volume, {{&disk, volume.size()}});
  volume.layout = Layout::kMirrored;
}

DynamicExtent DynamicDisks::TakeHalf(DynamicVolume& volume, const ManagedDisk& disk) {
  const auto found = std::ranges::find(volume.extents, &disk, &DynamicExtent::disk);
  Need(volume.layout == Layout::kMirrored && found != volume.extents.end());
  const DynamicExtent half = *found;
  volume.extents.erase(found);
  volume.layout = Layout::kSimple;
  return half;
}

void DynamicDisks::RemoveMirror(DynamicVolume& volume, const ManagedDisk& disk) {
  const Exclusive exclusive;
  TakeHalf(volume, disk);
}

DynamicVolume& DynamicDisks::SplitMirror(DynamicVolume& volume, const ManagedDisk& disk) {
  const Exclusive exclusive;
  const DynamicExtent half = TakeHalf(volume, disk);
  DynamicVolume& split = NewVolume();
  split.extents = {half};
  split.formatted = volume.formatted;
  split.Show(split.IsRunning());
  return split;
}

}  // namespace machine
