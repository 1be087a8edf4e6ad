// The machine's disks as the Virtual Disk Service describes them.
#pragma once

#include "tests/machine/services/dynamic_disks.h"

namespace machine::vds {

struct Extent {
  const ManagedDisk* disk;
  Range range;
  bool free = false;
  GUID volume{};
  GUID plex{};
};

struct Plex {
  GUID id;
  std::vector<Extent> extents;
};

struct VolumeInfo {
  GUID id;
  const VolumeDevice* device;  // null when the volume does not run
  DynamicVolume* dynamic;      // null for a partition
  uint64_t size;
  std::vector<Plex> plexes;
};

// A dynamic pack goes by the name of its disk group. Every basic disk is a pack of its own.
struct Pack {
  bool dynamic = false;
  std::wstring name{};

  bool operator==(const Pack&) const = default;
};

class View {
 public:
  explicit View(Machine& pc) : disks_(pc.Equipment<DynamicDisks>()) {}

  static GUID Id(const ManagedDisk& disk);
  static GUID Id(const DynamicVolume& volume);
  static GUID Id(const Pack& pack);

 protected:
  // The pack without a name for a disk that has no partition table.
  static Pack PackOf(const ManagedDisk& disk);
  static VolumeInfo Describe(DynamicVolume& volume);

  // Those that have disks, in the order of their first ones.
  std::vector<Pack> Packs(bool dynamic) const;
  std::vector<ManagedDisk*> Disks(const Pack& pack) const;
  std::vector<VolumeInfo> Volumes(const Pack& pack) const;
  std::vector<Extent> Extents(const ManagedDisk& disk) const;

  // These refuse an unknown identifier.
  ManagedDisk& FindDisk(const GUID& id) const;
  DynamicVolume& FindVolume(const GUID& id) const;

  DynamicDisks& disks_;
};

}  // namespace machine::vds
