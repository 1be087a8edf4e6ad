/*
 * Builds drives, regions and volumes in memory and checks how they are sorted, linked, compared
 * and named. A drive owns its regions, while a volume refers to them through AddExtent, which
 * links both sides, so the tests look at the links from either end. AddDrive and AddVolume append
 * to a list and return a reference to the new object.
 */
#include "sdk/storage/model/model_order.h"
#include "sdk/storage/model/volume.h"
#include "sdk/storage/query/mounted_device_id.h"
#include "tests/support/test.h"

namespace storage {
namespace {

using enum RegionFlag;

CDrive& AddDrive(DriveList& drives, DriveKind kind, uint32_t number) {
  // The object lives on the heap, so the reference stays good when the list grows or is sorted.
  CDrive& drive = *drives.emplace_back(std::make_unique<CDrive>());
  drive.kind = kind;
  drive.disk_number = number;
  return drive;
}

CVolume& AddVolume(VolumeList& volumes, const ExtentList& extents) {
  CVolume& volume = *volumes.emplace_back(std::make_shared<CVolume>());
  for (CRegion* extent : extents) volume.AddExtent(*extent);
  return volume;
}

TEST_CASE("disks sort before CD and floppy drives, and volumes by where they begin") {
  DriveList drives;
  const CDrive& floppy = AddDrive(drives, DriveKind::kFloppy, 0);
  CDrive& fourth = AddDrive(drives, DriveKind::kBasicMbr, 4);
  const CDrive& cd = AddDrive(drives, DriveKind::kCdDvd, 1);
  CDrive& third = AddDrive(drives, DriveKind::kBasicGpt, 3);
  VolumeList volumes;
  const CVolume& last = AddVolume(volumes, {&fourth.AddRegion(1, 1, kPartition)});
  const CVolume& behind = AddVolume(volumes, {&third.AddRegion(9, 1, kPartition)});
  const CVolume& before = AddVolume(volumes, {&third.AddRegion(5, 1, kPartition)});
  const CVolume& nowhere = AddVolume(volumes, {});

  // Kind counts before number: the CD drive has number 1 and the floppy drive 0, yet the CD drive
  // comes first. For volumes the disk counts before the offset, so start 5 on disk 3 precedes
  // start 1 on disk 4.
  SortStorageModel(drives, volumes);

  const auto address = [](const auto& owner) { return owner.get(); };
  CHECK(std::ranges::equal(drives, std::vector<const CDrive*>{&third, &fourth, &cd, &floppy}, {},
                           address));
  CHECK(std::ranges::equal(volumes, std::vector{&nowhere, &before, &behind, &last}, {}, address));
  CHECK(third.volumes.front().get() == &before);
  CHECK(third.regions.front()->start == 5);
}

TEST_CASE("a volume outlives a drive that it lay on, and forgets its regions") {
  DriveList drives;
  CDrive& kept = AddDrive(drives, DriveKind::kDynamic, 0);
  CDrive& lost = AddDrive(drives, DriveKind::kDynamic, 1);
  VolumeList volumes;
  CVolume& volume = AddVolume(
      volumes, {&lost.AddRegion(0, 30, kDynamicExtent), &kept.AddRegion(0, 12, kDynamicExtent)});
  CHECK(volume.Size() == 42);
  CHECK(kept.SharesRegionWithVolume(&volume));

  // Destroying the drive destroys its region of 30, which has to leave the volume's extents as
  // well: 42 - 30 = 12.
  drives.pop_back();
  CHECK(volume.Size() == 12);

  volume.UnlinkRegions();
  CHECK(kept.volumes.empty());
  CHECK(kept.regions[0]->volume == nullptr);
}

TEST_CASE("only a basic MBR disk has primary and extended partitions") {
  CDrive drive;
  drive.kind = DriveKind::kBasicMbr;
  const CRegion& gap = drive.AddRegion(0, 1, kGap);
  drive.AddRegion(1, 1, kPartition);
  drive.AddRegion(2, 2, kExtended);
  drive.AddRegion(2, 1, kGap | kInExtended);
  const CRegion& logical = drive.AddRegion(3, 1, kPartition | kInExtended);
  CHECK(drive.PrimaryPartitionCount() == 1);
  CHECK(drive.HasExtendedPartition());
  // The nearer gap at 2 lies in the extended partition and is passed over.
  CHECK(drive.FindFreeRegionBefore(&logical) == &gap);
  CHECK(drive.FindFreeRegionBefore(&gap) == nullptr);

  drive.kind = DriveKind::kBasicGpt;
  CHECK(drive.PrimaryPartitionCount() == 0);
  CHECK_FALSE(drive.HasExtendedPartition());
  CHECK(drive.FindFreeRegionBefore(&logical) == nullptr);
}

TEST_CASE("a drive's identity survives what its equality does not") {
  CDrive a;
  CDrive b;
  b.mbr_signature = 1;
  CHECK(a == b);
  // Capacity counts for equality but not for identity; the signature set above counts for neither.
  b.capacity = 1;
  CHECK(a != b);
  CHECK(a.IsSameDrive(b));
  b.model = L"other";
  CHECK_FALSE(a.IsSameDrive(b));
}

TEST_CASE("the mounted-device id") {
  DriveList drives;
  CDrive& drive = AddDrive(drives, DriveKind::kBasicMbr, 0);
  VolumeList volumes;
  CVolume& volume = AddVolume(volumes, {&drive.AddRegion(0x100000, 1, kPartition)});
  volume.serial_number = 7;
  volume.guid_path = L"\\\\?\\Volume{03020100-0504-0706-0809-0a0b0c0d0e0f}";

  BuildMountedDeviceId(volume);
  CHECK(volume.names.empty());  // a disk without a signature

  drive.mbr_signature = 0x12345678;
  BuildMountedDeviceId(volume);
  // The signature's bytes in little-endian order, 78 56 34 12, then the offset 0x100000 as eight
  // bytes.
  CHECK(volume.GetMountedDeviceId().str() == L"785634120000100000000000");

  drive.kind = DriveKind::kBasicGpt;
  BuildMountedDeviceId(volume);
  // The first three GUID fields are little-endian in memory, so 03020100-0504-0706 becomes the
  // bytes 00 to 07.
  CHECK(volume.GetMountedDeviceId().str() == L"444d494f3a49443a000102030405060708090a0b0c0d0e0f");
  CHECK(volume.names.size() == 1);
}

}  // namespace
}  // namespace storage
