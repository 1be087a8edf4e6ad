// How the objects of the model describe themselves in a trace.
#include "sdk/foundation/publisher.h"
#include "sdk/storage/model/vocabulary.h"
#include "sdk/storage/model/volume.h"

namespace storage {
namespace {

// A drive of any other kind, such as an uninitialized or a basic MBR one, counts as a disk drive;
// the exact kind goes into the trace as a number.
trace::Id KindOf(const CDrive& drive) {
  if (drive.kind == DriveKind::kCdDvd) return trace::kCdDvdDrive;
  return drive.kind == DriveKind::kFloppy ? trace::kFloppyDrive : trace::kDiskDrive;
}

// The first flag that matches decides, so kPartition wins over the layouts. Without any of the
// five flags the volume is simple: kDynamic with kStriped gives kStripedVolume, kDynamic with
// kOnDisk gives kSimpleVolume.
trace::Id KindOf(const CVolume& volume) {
  if (volume.flags.Has(VolumeFlag::kPartition)) return trace::kPartition;
  if (volume.flags.Has(VolumeFlag::kStriped)) return trace::kStripedVolume;
  if (volume.flags.Has(VolumeFlag::kMirrored)) return trace::kMirroredVolume;
  if (volume.flags.Has(VolumeFlag::kSpanned)) return trace::kSpannedVolume;
  return volume.flags.Has(VolumeFlag::kRaid5) ? trace::kRaid5Volume : trace::kSimpleVolume;
}

}  // namespace

void CDrive::Publish(basement::CMethodPublisher& method, bool with_contents) const {
  basement::CObjectPublisher object{trace::kDrive, method};
  object.PublishText(trace::kType, trace::TextOf(KindOf(*this)));
  object.PublishText(trace::kModel, model);
  object.PublishText(trace::kProductRevision, product_revision);
  object.PublishText(trace::kSerialNumber, serial_number);
  object.PublishValue(trace::kNumber, disk_number);
  object.PublishValue(trace::kSignature, mbr_signature);
  object.PublishValue(trace::kCapacity, capacity);
  // Uses the id kType a second time, now with the number of the kind, which tells apart the kinds
  // that KindOf merges.
  object.PublishValue(trace::kType, static_cast<uint32_t>(kind));
  object.PublishValue(trace::kPath, path_id);
  object.PublishValue(trace::kBus, bus_type);
  object.PublishValue(trace::kLun, lun);
  object.PublishValue(trace::kPort, port);
  object.Close();
  if (!with_contents) return;

  for (const auto& region : regions) {
    // A region without a volume is published as itself. Testing the pointer first keeps the call
    // below off a null volume.
    if (region->volume && region->flags.Has(RegionFlag::kDynamicExtent | RegionFlag::kPartition)) {
      // With its contents, the volume lists all its extents, including those on other drives.
      region->volume->Publish(method, true);
    } else {
      region->Publish(method);
    }
  }
}

void CVolume::Publish(basement::CMethodPublisher& method, bool with_contents) const {
  basement::CObjectPublisher object{trace::kVolume, method};
  object.PublishText(trace::kFlags, trace::TextOf(KindOf(*this)));
  object.PublishValue(trace::kFlags, flags.bits());
  // The view spans a single character that has no terminator behind it; length 0 yields an empty
  // text for a volume without a letter.
  object.PublishText(trace::kDriveLetter, std::wstring_view(&drive_letter, drive_letter ? 1 : 0));
  object.PublishText(trace::kFileSystem, FileSystemTypeName(file_system));
  object.PublishText(trace::kName, name + L" (" + guid_path + L")");
  object.PublishText(trace::kLabel, label);
  object.PublishValue(trace::kCapacity, capacity);
  object.PublishValue(trace::kUsedBytes, used_bytes);
  object.PublishValue(trace::kSerial, serial_number);
  object.Close();
  if (!with_contents) return;

  for (const CRegion* extent : extents) extent->Publish(method);
}

void CRegion::Publish(basement::CMethodPublisher& method) const {
  basement::CObjectPublisher object{trace::kRegion, method};
  object.PublishValue(trace::kDiskNumber, disk_number);
  object.PublishValue(trace::kFlags, flags.bits());
  object.PublishValue(trace::kStart, start);
  object.PublishValue(trace::kSize, length);
}

}  // namespace storage
