#include "sdk/storage/native/mount_manager.h"

#include "sdk/storage/native/mount_records.h"
#include "sdk/storage/native/symbolic_links.h"
#include "sdk/storage/native/volume_list.h"
#include "tests/machine/system/mount_manager.h"
#include "tests/sdk/storage/native/listener.h"

using namespace machine;
using namespace windows_system;
using storage::SourceFile;
using storage::StorageError;
using Lines = test::Listener::Lines;

namespace {

struct TwoVolumes {
  Machine pc;
  Disk& disk = pc.AddDisk({.partitions = {{.format = Format::kFat16, .letter = L'M'},
                                          {.letter = PartitionPlan::kNoLetter}}});
  Volume& formatted = disk.volume(0);
  Volume& raw = disk.volume(1);
};

// "<letter><type> <device>" for the volumes behind Wine's C.
Lines Enumerate(bool with_removable, bool mounted_only) {
  std::vector<ListedVolume> volumes;
  REQUIRE(MountMgrEnumerateVolumes(&volumes, CNativeSystemObject{}, with_removable, mounted_only) ==
          STATUS_SUCCESS);
  Lines lines;
  for (const ListedVolume& volume : volumes) {
    if (volume.letter == L'C') continue;
    lines.push_back(volume.letter + std::to_wstring(volume.drive_type) + L' ' + volume.name.str());
  }
  return lines;
}

}  // namespace

TEST_CASE_FIXTURE(TwoVolumes, "mount manager: volume names and device names") {
  wchar_t name[50];
  for (const std::wstring& path : {formatted.name(), std::wstring{L"\\??\\m:\\"}}) {
    REQUIRE(MountMgrGetVolumeName(path, name) == STATUS_SUCCESS);
    CHECK(name == formatted.GuidPath());
  }
  CHECK(MountMgrGetVolumeName(raw.name(), {name, 49}) == STATUS_UNSUCCESSFUL);
  CHECK(test::LastErrorIs(SourceFile::kMountManager, StorageError::kBufferTooSmall));
  CHECK(MountMgrQueryPoints(raw.name()) == STATUS_SUCCESS);
  CHECK(MountMgrQueryPoints(L"\\??\\Q:") == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK(test::LastErrorIs(SourceFile::kMountManager, StorageError::kVolumeNotOpened));

  REQUIRE(QueryVolumeDeviceName(name) == STATUS_SUCCESS);
  CHECK(name == formatted.name());
  wchar_t small[10] = L"\\??\\M:";
  CHECK(QueryVolumeDeviceName(small) == STATUS_UNSUCCESSFUL);
  CHECK(small[0] == 0);
}

TEST_CASE_FIXTURE(TwoVolumes, "mount manager: drive letters come and go") {
  wchar_t letter = 0;
  CHECK(MountMgrNextDriveLetter(L"\\??\\M:\\folder\\", &letter) == STATUS_SUCCESS);
  CHECK(letter == L'M');
  CHECK(AssignDriveLetter(formatted.name(), L'X', L'p') == STATUS_SUCCESS);
  CHECK(formatted.letter() == L'P');
  CHECK(AssignDriveLetter(raw.name(), 0, L'R') == STATUS_SUCCESS);
  CHECK(raw.letter() == L'R');
  CHECK(DriveLetterOfDevice(raw.name()) == L'R');

  CHECK(MountMgrDeleteDriveLetter(L'r') == STATUS_SUCCESS);
  CHECK(raw.letter() == 0);
  CHECK(DriveLetterOfDevice(raw.name()) == 0);
  CHECK(MountMgrDeleteDriveLetter(L'R') == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK(test::LastErrorIs(SourceFile::kMountManager, StorageError::kSystemCallFailed));
  CHECK(MountMgrCreateDriveLetter(L'P', raw.GuidPath()) == STATUS_OBJECT_NAME_COLLISION);
  CHECK(formatted.letter() == L'P');
}

TEST_CASE_FIXTURE(TwoVolumes, "mount manager: notifications, points and extents") {
  CHECK(MountMgrCheckUnprocessedVolumes() == STATUS_SUCCESS);
  CHECK(MountMgrVolumeArrival(raw.name()) == STATUS_SUCCESS);
  CHECK(MountMgrVolumeArrival(std::wstring(40000, L'x')) == STATUS_INVALID_PARAMETER);
  CHECK(MountMgrVolumeMountPoint(L"\\\\?\\M:\\dir\\", raw.GuidPath(), true) == STATUS_SUCCESS);
  const std::wstring raw_name = L"\\??\\" + raw.GuidPath().substr(4, 44);
  CHECK(pc.Equipment<MountManager>().notifications ==
        Lines{L"arrived " + raw.name(), L"created \\??\\M:\\dir " + raw_name});

  std::vector<MountPoint> points;
  REQUIRE(MountMgrListVolumes(&points) == STATUS_SUCCESS);
  REQUIRE(points.size() == 2);
  CHECK(IsVolumeName(points[0].symbolic_name));
  CHECK(points[1].symbolic_name == raw_name);
  CHECK(points[1].unique_id == MountManager::UniqueId(raw));

  std::vector<DISK_EXTENT> extents;
  REQUIRE(GetVolumeDiskExtents(raw.name(), &extents) == STATUS_SUCCESS);
  REQUIRE(extents.size() == 1);
  CHECK(extents[0].StartingOffset.QuadPart == static_cast<int64_t>(raw.offset()));
}

TEST_CASE_FIXTURE(TwoVolumes, "mount manager: long and damaged replies") {
  ULONG claimed = 9;
  raw.OnControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, [&](Control& control) {
    base::Bytes reply(8 + 9 * sizeof(DISK_EXTENT));
    base::Store(reply, 0, claimed);
    return control.ReplyPartly(reply, sizeof(VOLUME_DISK_EXTENTS));
  });
  std::vector<DISK_EXTENT> extents;
  CHECK(GetVolumeDiskExtents(raw.name(), &extents) == STATUS_SUCCESS);
  CHECK(extents.size() == 9);
  for (const ULONG lie : {10UL, 0xFFFFFFFFUL}) {
    claimed = lie;
    CHECK_FALSE(NT_SUCCESS(GetVolumeDiskExtents(raw.name(), &extents)));
    CHECK(extents.empty());
  }

  MOUNTMGR_MOUNT_POINTS reply{sizeof reply, 0, {{0xFFFFFFF0, 96, 0, 0, 0, 0}}};
  pc.names()
      .Resolve(L"\\Device\\MountPointManager")
      .device->OnControl(IOCTL_MOUNTMGR_QUERY_POINTS,
                         [&](Control& control) { return control.Reply(reply); });
  CHECK(MountMgrQueryPoints(raw.name()) == STATUS_UNSUCCESSFUL);
  reply.NumberOfMountPoints = 1;
  CHECK(MountMgrQueryPoints(raw.name()) == STATUS_DEVICE_PROTOCOL_ERROR);
}

TEST_CASE_FIXTURE(TwoVolumes, "mount manager: the enumeration lists volumes and other letters") {
  const auto add = [&](wchar_t letter, ULONG type, ULONG characteristics) {
    const auto device = std::make_shared<Device>(std::wstring{L"\\Device\\"} + letter);
    device->device_type = type;
    device->characteristics = characteristics;
    pc.names().AddDevice(device);
    pc.names().AddLink(DriveLetterLink(letter), device->name());
  };
  add(L'S', FILE_DEVICE_VIRTUAL_DISK, 0);
  add(L'T', FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA);
  add(L'U', FILE_DEVICE_DISK, FILE_REMOTE_DEVICE);
  add(L'V', FILE_DEVICE_CD_ROM, 0);

  Lines expected{L"M3 " + formatted.name(), L"D3 " + raw.name(), L"S6 \\Device\\S"};
  CHECK(Enumerate(false, false) == expected);
  expected.push_back(L"T2 \\Device\\T");
  CHECK(Enumerate(true, false) == expected);
  pc.names().Remove(DriveLetterLink(L'S'));
  CHECK(Enumerate(false, true) == Lines{expected[0]});
}

TEST_CASE("links are followed to their end, but not round a cycle or out of the buffer") {
  Machine pc;
  pc.names().AddLink(L"\\??\\A", L"\\??\\B");
  pc.names().AddLink(L"\\??\\B", L"\\Device\\Target");
  wchar_t name[15] = L"\\??\\A";
  CHECK_FALSE(ResolveSymbolicLink({name, 14}));
  CHECK(ResolveSymbolicLink(name));
  CHECK(std::wstring{name} == L"\\Device\\Target");

  pc.names().AddLink(L"\\??\\X", L"\\??\\Y");
  pc.names().AddLink(L"\\??\\Y", L"\\??\\X");
  CHECK_FALSE(FollowSymbolicLinks(L"\\??\\X"));
}

TEST_CASE("drive letters are known with and without a device map") {
  const DWORD wines_letters = GetLogicalDrives();
  for (const Windows windows : {Windows::kNt4, Windows::kXp}) {
    Machine pc{windows};
    pc.names().AddLink(DriveLetterLink(L'Y'), L"\\Device\\Any");
    CHECK(LogicalDriveMask(CNativeSystemObject{}) == (wines_letters | DriveLetterBit(L'Y')));
  }
}
