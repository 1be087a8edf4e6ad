/*
 * Answers questions about a dynamic volume from its fields, with no data behind it. Size, health
 * and the list of disk extents are worked out anew from `extents` on each call, and an extent
 * counts as lost once its disk has no device. Open hands out a file that refers back to the
 * volume, so a query sees the label, format and cluster counts as they are at that moment.
 */
#include <algorithm>

#include "tests/machine/replies.h"
#include "tests/machine/services/dynamic_disks.h"

namespace machine {
namespace {

constexpr wchar_t kDevicePrefix[] = L"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume";
constexpr uint32_t kSectorSize = 512;

// Whether it can do without one of its extents.
bool IsRedundant(Layout layout) { return layout == Layout::kMirrored || layout == Layout::kRaid5; }

class DynamicVolumeFile : public File {
 public:
  using File::File;

  NTSTATUS QueryVolume(ULONG info_class, Answer& answer) override {
    constexpr NTSTATUS kTooSmall = STATUS_INFO_LENGTH_MISMATCH;
    // The cast holds because DynamicVolume::Open makes these files and passes itself as the
    // device.
    const auto& volume = static_cast<const DynamicVolume&>(device());
    switch (info_class) {
      case FileFsAttributeInformation: {
        const std::wstring_view name = volume.formatted ? L"NTFS" : L"RAW";
        FILE_FS_ATTRIBUTE_INFORMATION record{};
        record.FileSystemNameLength = ByteLength(name);
        const size_t offset = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
        return answer.ReplyPartly(WithText(record, offset, name), sizeof record, kTooSmall);
      }
      case FileFsVolumeInformation: {
        FILE_FS_VOLUME_INFORMATION record{};
        // The serial number is the GUID's first field: a volume with serial 3 reports 0xD1A00003
        // once it is formatted.
        record.VolumeSerialNumber = volume.formatted ? volume.guid().Data1 : 0;
        record.VolumeLabelLength = ByteLength(volume.label);
        const size_t offset = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
        return answer.ReplyPartly(WithText(record, offset, volume.label), sizeof record, kTooSmall);
      }
      case FileFsSizeInformation: {
        FILE_FS_SIZE_INFORMATION record{};
        record.TotalAllocationUnits.QuadPart = volume.TotalClusters();
        // An unformatted volume still reports its total, but no free clusters.
        record.AvailableAllocationUnits.QuadPart = volume.formatted ? volume.FreeClusters() : 0;
        record.SectorsPerAllocationUnit = DynamicVolume::kClusterSize / kSectorSize;
        record.BytesPerSector = kSectorSize;
        return answer.Reply(record, kTooSmall);
      }
      default:
        return File::QueryVolume(info_class, answer);
    }
  }
};

}  // namespace

DynamicVolume::DynamicVolume(Machine& pc, uint32_t serial, size_t number)
    : VolumeDevice(pc.names(), kDevicePrefix + std::to_wstring(number),
                   {0xD1A00000 + serial, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0}}),
      serial_(serial) {
  device_type = FILE_DEVICE_DISK;
  OnControl(kQueryDeviceName, [this](Control& control) { return ReplyDeviceName(*this, control); });
  OnControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
            [this](Control& control) { return ReplyExtents(control); });
}

// Takes one extent off for the mirror's second half or for parity, which presumes extents of equal
// length. Two halves of 8 MiB give 16 - 8 = 8 MiB, three RAID-5 members of 8 MiB give 16 MiB. A
// redundant layout needs at least one extent here, because of front().
uint64_t DynamicVolume::size() const {
  uint64_t sum = 0;
  for (const DynamicExtent& extent : extents) sum += extent.length;
  return IsRedundant(layout) ? sum - extents.front().length : sum;
}

size_t DynamicVolume::LostExtents() const {
  return std::ranges::count_if(extents, [](const auto& extent) { return !extent.disk->device; });
}

bool DynamicVolume::IsHealthy() const { return LostExtents() == 0; }

// A mirror with one lost half is still running though no longer healthy; a simple, spanned or
// striped volume stops with its first loss.
bool DynamicVolume::IsRunning() const { return LostExtents() <= (IsRedundant(layout) ? 1u : 0u); }

// Compares addresses, so a copy of a ManagedDisk is never found.
bool DynamicVolume::LiesOn(const ManagedDisk& disk) const {
  return std::ranges::find(extents, &disk, &DynamicExtent::disk) != extents.end();
}

void DynamicVolume::Show(bool shown) {
  // The exchange stores the new state and yields the former one, so a repeated call neither adds
  // nor removes names twice.
  if (std::exchange(shown_, shown) == shown) return;
  shown ? AddNames() : RemoveNames();
}

std::shared_ptr<File> DynamicVolume::Open(OpenRequest& request) {
  return std::make_shared<DynamicVolumeFile>(shared_from_this(), request);
}

NTSTATUS DynamicVolume::ReplyExtents(Control& control) const {
  base::Bytes bytes(offsetof(VOLUME_DISK_EXTENTS, Extents));
  // The count must match the records appended below, which leave out lost extents: a mirror with
  // one lost half announces 1.
  base::Store(bytes, 0, static_cast<DWORD>(extents.size() - LostExtents()));
  for (const DynamicExtent& extent : extents) {
    if (!extent.disk->device) continue;
    DISK_EXTENT record{};
    record.DiskNumber = extent.disk->device->number();
    record.StartingOffset.QuadPart = extent.offset;
    record.ExtentLength.QuadPart = extent.length;
    base::Append(bytes, base::BytesOf(record));
  }
  return control.ReplyPartly(bytes, sizeof(VOLUME_DISK_EXTENTS), STATUS_INVALID_PARAMETER);
}

}  // namespace machine
