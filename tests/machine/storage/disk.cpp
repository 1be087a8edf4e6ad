#include "tests/machine/disk.h"

#include <algorithm>

#include "base/text.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/machine.h"
#include "tests/machine/storage/mount.h"
#include "tests/machine/storage/partition_table.h"
#include "tests/machine/storage/raw_files.h"

namespace machine {
namespace {

using protocol::Host;

std::wstring DeviceName(int number, const DiskPlan& plan) {
  return number < 0 ? plan.device_name
                    : base::Format(L"\\Device\\Harddisk%d\\DR%d", number, number);
}

wchar_t FirstFreeLetter(const Names& names) {
  for (wchar_t letter = L'E'; letter < L'Z'; ++letter) {
    if (!names.LinkTarget(base::Format(L"\\??\\%c:", letter))) return letter;
  }
  return PartitionPlan::kNoLetter;
}

}  // namespace

Disk::Disk(Machine& pc, int number, const DiskPlan& plan)
    : Area(remote::Call<&Host::CreateImage>(PlannedSize(plan)), 0, PlannedSize(plan)),
      Device(DeviceName(number, plan)),
      pc_(pc),
      number_(number),
      plan_(plan) {
  device_type = plan.device_type;
  characteristics = plan.characteristics;
}

Disk::~Disk() {
  Guarded([&] {
    remote::Call<&Host::DestroyImage>(image_);
    return STATUS_SUCCESS;
  });
}

DISK_GEOMETRY Disk::Geometry() const {
  DISK_GEOMETRY geometry{
      {}, plan_.media_type, plan_.tracks_per_cylinder, plan_.sectors_per_track, sector_size()};
  geometry.Cylinders.QuadPart =
      size() / sector_size() / plan_.sectors_per_track / plan_.tracks_per_cylinder;
  return geometry;
}

std::wstring Disk::NtPath() const {
  return number_ < 0 ? name() : base::Format(L"\\Device\\Harddisk%d\\Partition0", number_);
}

std::wstring Disk::Win32Path() const { return base::Format(L"\\\\.\\PhysicalDrive%d", number_); }

void Disk::Arrive() {
  if (number_ >= 0) {
    pc_.names().AddDevice(shared_from_this());
    pc_.names().AddLink(NtPath(), name());
    pc_.names().AddLink(base::Format(L"\\??\\PhysicalDrive%d", number_), name());
  }
  Partition();
}

void Disk::Partition() {
  if (plan_.style == Style::kMbr || plan_.style == Style::kGpt) {
    WritePartitionTable(*this, PlannedTable(*this));
  }
  Rescan();
  const std::vector<Range> places = PlaceOnDisk(plan_);
  for (size_t index = 0; index < places.size(); ++index) {
    const PartitionPlan& plan = plan_.partitions.at(index);
    const auto found = std::ranges::find(volumes_, places[index].offset, &Volume::offset);
    if (found == volumes_.end()) throw std::invalid_argument{"a partition does not fit the disk"};
    Volume& volume = **found;
    if (plan.format != Format::kRaw) volume.Reformat(plan.format, plan.cluster_size, plan.label);
    const bool next = plan.letter == PartitionPlan::kNextLetter;
    volume.SetLetter(next ? FirstFreeLetter(pc_.names()) : plan.letter);
  }
}

void Disk::Depart() {
  MatchVolumes({});
  pc_.names().RemoveLinksTo(name());
  pc_.names().Remove(name());
  present_ = false;
}

void Disk::SetTable(const PartitionTable& table) {
  const Exclusive exclusive;
  WritePartitionTable(*this, table);
  if (plan_.style == Style::kWhole) plan_.style = Style::kBlank;
  Rescan();
}

void Disk::Rescan() {
  const Exclusive exclusive;
  table_ = plan_.style == Style::kWhole ? PlannedTable(*this) : ReadPartitionTable(*this);
  std::vector<PARTITION_INFORMATION_EX> partitions = table_.entries;
  std::erase_if(partitions, [&](const PARTITION_INFORMATION_EX& entry) {
    return entry.PartitionNumber == 0 || entry.PartitionLength.QuadPart == 0 ||
           !base::Fits(entry.StartingOffset.QuadPart, entry.PartitionLength.QuadPart, size());
  });
  MatchVolumes(partitions);
}

void Disk::MatchVolumes(const std::vector<PARTITION_INFORMATION_EX>& partitions) {
  const auto link_to = [&](const Volume& volume) {
    return base::Format(L"\\Device\\Harddisk%d\\Partition%lu", number_,
                        volume.partition().PartitionNumber);
  };
  std::vector<Volume*> gone = std::exchange(volumes_, {});
  for (const Volume* volume : gone) pc_.names().Remove(link_to(*volume));

  for (const PARTITION_INFORMATION_EX& partition : partitions) {
    const auto known =
        std::ranges::find(gone, uint64_t(partition.StartingOffset.QuadPart), &Volume::offset);
    if (known != gone.end()) {
      volumes_.emplace_back(*known)->Repartition(partition);
      gone.erase(known);
    } else {
      const std::wstring device =
          number_ < 0 ? name()
                      : base::Format(L"\\Device\\HarddiskVolume%d", pc_.next_volume_number_++);
      pc_.volumes_.push_back(std::make_shared<Volume>(*this, device, partition));
      volumes_.emplace_back(pc_.volumes_.back().get())->Arrive();
    }
    if (number_ >= 0) pc_.names().AddLink(link_to(*volumes_.back()), volumes_.back()->name());
  }
  for (Volume* volume : gone) volume->Depart();
}

void Disk::ReadSectors(uint64_t offset, base::MutableByteSpan buffer) const {
  if (!present_) throw Refusal{STATUS_NO_SUCH_DEVICE};
  remote::CallInto<&Host::Read>(buffer, 0, protocol::Stretch{image_, offset, buffer.size()}, true);
}

void Disk::WriteSectors(uint64_t offset, base::ByteSpan data) {
  if (!present_) throw Refusal{STATUS_NO_SUCH_DEVICE};
  if (write_protected) throw Refusal{STATUS_MEDIA_WRITE_PROTECTED};
  remote::Call<&Host::Write>(protocol::Stretch{image_, offset, data.size()}, data, true);
  for (Volume* volume : volumes_) {
    if (offset < volume->offset() + volume->size() && volume->offset() < offset + data.size()) {
      volume->mount().NoteRawWrite();
    }
  }
}

std::shared_ptr<File> Disk::Open(OpenRequest& request) {
  if (!request.path.empty()) throw Refusal{STATUS_UNRECOGNIZED_VOLUME};
  return OpenRawDisk(*this, request);
}

NTSTATUS Disk::OtherControl(Control& control) {
  if (!present_) return STATUS_NO_SUCH_DEVICE;
  const auto handler = pc_.disk_controls_.find(control.code);
  return handler != pc_.disk_controls_.end() ? handler->second(*this, control)
                                             : Device::OtherControl(control);
}

}  // namespace machine
