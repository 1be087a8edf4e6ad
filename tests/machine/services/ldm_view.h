// The machine's disks as the logical disk manager describes them.
#pragma once

#include <map>

#include "tests/machine/services/dynamic_disks.h"
#include "tests/machine/services/ldm_records.h"

namespace machine::ldm {

// How the service numbers a layout.
uint32_t LayoutNumber(Layout layout);

class View {
 public:
  explicit View(Machine& pc) : pc_(pc) {}

  // No identifier fits into 32 bits.
  static uint64_t Id(const ManagedDisk& disk) { return 1 * kIdBase + disk.serial; }
  static uint64_t Id(const DynamicVolume& volume) { return 2 * kIdBase + volume.serial(); }
  static uint64_t RegionId(const ManagedDisk& disk, uint64_t start, bool container = false);
  static uint64_t FileSystemId(uint64_t holder) { return holder + 3 * kIdBase; }

  // The last-known state of an object or a letter. Every change of the disks outdates all of them.
  uint64_t State(uint64_t id) const { return id + generation_ * 10 * kIdBase; }
  void OutdateStates() { ++generation_; }

  std::vector<DiskInfo> Disks() const;
  std::vector<RegionInfo> Regions(const ManagedDisk& disk) const;
  std::vector<VolumeInfo> Volumes() const;
  std::vector<FileSystemInfo> FileSystems() const;
  std::vector<LetterInfo> Letters() const;

  // Null for an unknown identifier.
  ManagedDisk* FindDisk(uint64_t id) const;
  DynamicVolume* FindVolume(uint64_t id) const;

  // Reports dynamic regions this many bytes before their true place.
  uint64_t region_skew = 0;
  // Changes what is reported about a disk.
  std::function<void(DiskInfo&)> edit_disk;
  // Changes what is reported about the regions of a disk.
  std::function<void(std::vector<RegionInfo>&)> edit_regions;
  std::vector<PathInfo> access_paths;

 private:
  static constexpr uint64_t kIdBase = 1'000'000'000'000;

  DynamicDisks& disks() const { return pc_.Equipment<DynamicDisks>(); }
  DiskInfo Describe(const ManagedDisk& disk) const;
  RegionInfo NewRegion(const ManagedDisk& disk, uint32_t type, Range range) const;
  std::vector<RegionInfo> DynamicRegions(const ManagedDisk& disk) const;
  std::vector<RegionInfo> BasicRegions(const ManagedDisk& disk) const;

  Machine& pc_;
  uint64_t generation_ = 1;
};

}  // namespace machine::ldm
