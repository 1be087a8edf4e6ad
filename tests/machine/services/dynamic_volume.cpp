#include <algorithm>

#include "tests/machine/services/dynamic_disks.h"

namespace machine {
namespace {

constexpr wchar_t kDevicePrefix[] = L"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume";
constexpr uint32_t kSectorSize = 512;
constexpr ULONG kQueryDeviceName = CTL_CODE('M', 2, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A record that ends in a counted text.
template <typename Record, typename Length>
NTSTATUS ReplyWithText(Answer& answer, Record record, Length Record::*length, size_t text_offset,
                       std::wstring_view text) {
  record.*length = text.size() * sizeof(wchar_t);
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(record).first(text_offset));
  base::Append(bytes, base::AsBytes(text.data(), record.*length));
  return answer.ReplyPartly(bytes, sizeof record, STATUS_INFO_LENGTH_MISMATCH);
}

class DynamicVolumeFile : public File {
 public:
  using File::File;

  NTSTATUS QueryVolume(ULONG info_class, Answer& answer) override {
    const auto& volume = static_cast<const DynamicVolume&>(device());
    switch (info_class) {
      case FileFsAttributeInformation: {
        using Record = FILE_FS_ATTRIBUTE_INFORMATION;
        return ReplyWithText(answer, Record{}, &Record::FileSystemNameLength,
                             offsetof(Record, FileSystemName), volume.formatted ? L"NTFS" : L"RAW");
      }
      case FileFsVolumeInformation: {
        using Record = FILE_FS_VOLUME_INFORMATION;
        Record record{};
        record.VolumeSerialNumber = volume.formatted ? volume.guid().Data1 : 0;
        return ReplyWithText(answer, record, &Record::VolumeLabelLength,
                             offsetof(Record, VolumeLabel), volume.label);
      }
      case FileFsSizeInformation: {
        FILE_FS_SIZE_INFORMATION record{};
        record.TotalAllocationUnits.QuadPart = volume.TotalClusters();
        record.AvailableAllocationUnits.QuadPart = volume.formatted ? volume.FreeClusters() : 0;
        record.SectorsPerAllocationUnit = DynamicVolume::kClusterSize / kSectorSize;
        record.BytesPerSector = kSectorSize;
        return answer.Reply(record, STATUS_INFO_LENGTH_MISMATCH);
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
  OnControl(kQueryDeviceName, [this](Control& control) {
    struct Name {
      USHORT length;
      WCHAR text[1];
    };
    return ReplyWithText(control, Name{}, &Name::length, offsetof(Name, text), name());
  });
  OnControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
            [this](Control& control) { return ReplyExtents(control); });
}

uint64_t DynamicVolume::size() const {
  uint64_t sum = 0;
  for (const DynamicExtent& extent : extents) sum += extent.length;
  const bool redundant = layout == Layout::kMirrored || layout == Layout::kRaid5;
  return redundant ? sum - extents.front().length : sum;
}

size_t DynamicVolume::LostExtents() const {
  return std::ranges::count_if(extents, [](const auto& extent) { return !extent.disk->device; });
}

bool DynamicVolume::IsHealthy() const { return LostExtents() == 0; }

bool DynamicVolume::IsRunning() const {
  const bool redundant = layout == Layout::kMirrored || layout == Layout::kRaid5;
  return LostExtents() <= (redundant ? 1u : 0u);
}

bool DynamicVolume::LiesOn(const ManagedDisk& disk) const {
  return std::ranges::find(extents, &disk, &DynamicExtent::disk) != extents.end();
}

void DynamicVolume::Show(bool shown) {
  if (std::exchange(shown_, shown) == shown) return;
  shown ? AddNames() : RemoveNames();
}

std::shared_ptr<File> DynamicVolume::Open(OpenRequest& request) {
  return std::make_shared<DynamicVolumeFile>(shared_from_this(), request);
}

NTSTATUS DynamicVolume::ReplyExtents(Control& control) const {
  base::Bytes bytes(offsetof(VOLUME_DISK_EXTENTS, Extents));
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
