// Dynamic disks and their volumes: what both disk services report and change.
//
//   DynamicDisks& disks = pc.Equipment<DynamicDisks>();
//   ManagedDisk& a = disks.AddDynamicDisk();
//   ManagedDisk& b = disks.AddDynamicDisk();
//   disks.CreateVolume(Layout::kMirrored, {{&a, 8 * kMiB}, {&b, 8 * kMiB}});
//
// What cannot be done throws a Refusal with an HRESULT, which a COM method passes on as its result.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tests/machine/machine.h"

namespace machine {

enum class Layout { kSimple, kSpanned, kStriped, kMirrored, kRaid5 };
enum class DiskState { kOnline, kOffline, kFailed, kMissing };

// A disk as a disk service knows it, basic or dynamic.
struct ManagedDisk {
  uint32_t serial;  // from 1; no other disk, volume or extent of the machine has it
  Disk* device;     // null when the system does not show the disk
  uint64_t size;
  bool dynamic = false;
  bool foreign = false;
  DiskState state = DiskState::kOnline;
  std::wstring group{};
  bool forgotten = false;
};

struct DynamicExtent {
  uint32_t serial;
  ManagedDisk* disk;
  uint64_t offset;
  uint64_t length;
};

// What a disk is to give to a volume.
struct Member {
  ManagedDisk* disk;
  uint64_t size;
};

// The device \Device\HarddiskDmVolumes\PhysicalDmVolumes\BlockVolume<n>, also named by its GUID and
// its letter. It answers what is asked about a volume, and holds no data.
class DynamicVolume : public VolumeDevice {
 public:
  static constexpr uint32_t kClusterSize = 4096;

  DynamicVolume(Machine& pc, uint32_t serial, size_t number);

  uint32_t serial() const { return serial_; }
  std::wstring GuidPath() const { return L"\\\\?\\" + GuidName(); }

  // What it offers: without the second half of a mirror and without parity.
  uint64_t size() const;
  bool IsHealthy() const;
  // False when it has lost more disks than it can do without. Its device is gone then.
  bool IsRunning() const;
  bool LiesOn(const ManagedDisk& disk) const;

  uint64_t TotalClusters() const { return size() / kClusterSize; }
  uint64_t FreeClusters() const { return TotalClusters() - used_clusters; }

  std::shared_ptr<File> Open(OpenRequest& request) override;

  Layout layout = Layout::kSimple;
  std::vector<DynamicExtent> extents;  // of a mirror, one for each half
  bool formatted = false;              // as NTFS
  uint64_t used_clusters = 100;
  std::wstring label;
  bool system = false;
  bool active = false;

 private:
  friend class DynamicDisks;

  // Gives the device its names, or takes them away.
  void Show(bool shown);
  size_t LostExtents() const;
  NTSTATUS ReplyExtents(Control& control) const;

  uint32_t serial_;
  bool shown_ = false;
};

// Disks and volumes stay valid as long as the machine.
class DynamicDisks {
 public:
  static constexpr wchar_t kOwnGroup[] = L"MachineDg0";
  // Extents lie between the first MiB of a disk and its last, which holds the database.
  static constexpr uint64_t kMargin = base::kMiB;

  explicit DynamicDisks(Machine& pc) : pc_(pc) {}

  // An MBR disk with one partition of type 0x42.
  ManagedDisk& AddDynamicDisk(uint64_t size = 66 * base::kMiB);
  ManagedDisk& AddForeignDisk(const std::wstring& group, uint64_t size = 66 * base::kMiB);
  // Takes a dynamic disk out of the machine. The services go on listing it, in that state.
  void Lose(ManagedDisk& disk, DiskState state = DiskState::kMissing);

  // Every hard disk of the machine, and the lost ones.
  std::vector<ManagedDisk*> disks();
  ManagedDisk& Of(const Disk& device);
  const std::vector<DynamicVolume*>& volumes() const { return volumes_; }
  // Of a dynamic disk, in order.
  std::vector<Range> FreeRanges(const ManagedDisk& disk) const;

  // Only a disk without partitions or volumes is converted.
  void ConvertToDynamic(ManagedDisk& disk);
  void ConvertToBasic(ManagedDisk& disk);
  // All disks of the group join the machine's own.
  void Import(std::wstring group);
  void Reactivate(ManagedDisk& disk);
  // Drops a lost disk that holds no volume.
  void Forget(ManagedDisk& disk);

  DynamicVolume& CreateVolume(Layout layout, const std::vector<Member>& members);
  void DeleteVolume(DynamicVolume& volume);
  void Grow(DynamicVolume& volume, const std::vector<Member>& members);
  void AddMirror(DynamicVolume& volume, ManagedDisk& disk);
  void RemoveMirror(DynamicVolume& volume, const ManagedDisk& disk);
  // The half on the disk becomes a volume of its own.
  DynamicVolume& SplitMirror(DynamicVolume& volume, const ManagedDisk& disk);

 private:
  DynamicVolume& NewVolume();
  void Allocate(DynamicVolume& volume, const std::vector<Member>& members);
  DynamicExtent TakeHalf(DynamicVolume& volume, const ManagedDisk& disk);
  bool HoldsVolume(const ManagedDisk& disk) const;

  Machine& pc_;
  uint32_t last_serial_ = 0;
  std::list<ManagedDisk> disks_;
  std::vector<std::shared_ptr<DynamicVolume>> all_volumes_;
  std::vector<DynamicVolume*> volumes_;
};

}  // namespace machine
