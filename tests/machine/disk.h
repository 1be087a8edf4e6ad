#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/machine/area.h"
#include "tests/machine/device.h"
#include "tests/machine/plan.h"

namespace machine {

class Machine;
class Volume;

// A partition table in the form in which Windows hands it out. MBR: four entries for the master
// boot record and four for each extended boot record, the unused ones and the links too.
struct PartitionTable {
  PARTITION_STYLE style = PARTITION_STYLE_RAW;
  DRIVE_LAYOUT_INFORMATION_MBR mbr{};
  DRIVE_LAYOUT_INFORMATION_GPT gpt{};
  std::vector<PARTITION_INFORMATION_EX> entries{};
};

// The device \Device\Harddisk<n>\DR<n>, also named ...\Partition0 and \??\PhysicalDrive<n>.
class Disk : public Area, public Device {
 public:
  // Made by Machine::AddDisk.
  Disk(Machine& pc, int number, const DiskPlan& plan);
  ~Disk() override;

  Machine& pc() const { return pc_; }
  const DiskPlan& plan() const { return plan_; }
  // From 0; -1 for a drive that is no hard disk.
  int number() const { return number_; }
  uint32_t sector_size() const { return plan_.sector_size; }
  DISK_GEOMETRY Geometry() const;
  bool present() const { return present_; }

  std::wstring NtPath() const;     // \Device\Harddisk0\Partition0
  std::wstring Win32Path() const;  // \\.\PhysicalDrive0

  // In the order of their partition numbers: primary partitions come before logical ones.
  const std::vector<Volume*>& volumes() const { return volumes_; }
  Volume& volume(size_t index) const { return *volumes_.at(index); }

  // The table as Windows last read it.
  const PartitionTable& table() const { return table_; }
  // Writes a table (of an MBR one, the records that have an entry to rewrite), then rescans.
  void SetTable(const PartitionTable& table);
  // Reads the table again. A volume whose partition starts where it did stays; others go, and new
  // ones arrive without a letter.
  void Rescan();

  // The verdict of sfdisk and, on GPT, of sgdisk. With 4096-byte sectors that of fdisk.
  ToolResult IsConsistent() const;
  // Where sfdisk (or fdisk) sees partitions, an extended one too, in the order of its numbers.
  std::vector<Range> PartitionsSeenFromOutside() const;

  bool write_protected = false;
  // Between a reserve and its release.
  bool reserved = false;

  // Transfers whole sectors as the disk's driver would: bad sectors and write protection apply.
  void ReadSectors(uint64_t offset, base::MutableByteSpan buffer) const;
  void WriteSectors(uint64_t offset, base::ByteSpan data);

  std::shared_ptr<File> Open(OpenRequest& request) override;

 private:
  friend class Machine;
  friend class Volume;

  NTSTATUS OtherControl(Control& control) override;
  void Arrive();
  void Partition();
  void Depart();
  void MatchVolumes(const std::vector<PARTITION_INFORMATION_EX>& partitions);

  Machine& pc_;
  int number_;
  DiskPlan plan_;
  bool present_ = true;
  PartitionTable table_;
  std::vector<Volume*> volumes_;
};

}  // namespace machine
