// The storage object's operations on dynamic disks, down to the service and back into the model.
#include "tests/sdk/dyndisk/volumeclient/storage_fixture.h"

namespace {

using namespace test;
using namespace storage;
using machine::Layout;

// Do() runs an operation and returns the requests that reached the service, in their order. The
// checks after each call then look at the model.
TEST_CASE("operations: disks are converted, imported, reactivated and removed") {
  ThreeDisks m{EachVersion()};
  auto& basic = m.disks.Of(m.pc.AddDisk({}));
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  // Shares its group with the disk above. Importing both sends one import for each disk, but a
  // single Prepare at the end.
  auto& sibling = m.disks.AddForeignDisk(L"OtherDg0");
  m.b.state = machine::DiskState::kOffline;
  m.disks.Lose(m.c);
  m.Refresh();

  CHECK(m.Do(&CStorage::InitializeDynamicDisk, m.Drive(basic)) == L"InitializeDisk; Prepare");
  CHECK(m.Drive(basic)->kind == DriveKind::kDynamic);
  CHECK(m.Do(&CStorage::ConvertToBasicDisk, m.Drive(m.a)) == L"UninitializeDisk; Prepare");
  CHECK(m.Drive(m.a)->kind == DriveKind::kBasicMbr);

  CHECK(m.Do(&CStorage::ImportDynamicDisks, DriveSelection{m.Drive(foreign), m.Drive(sibling)}) ==
        L"ImportDiskGroup OtherDg0; ImportDiskGroup OtherDg0; Prepare");
  CHECK(m.Drive(foreign)->flags == DriveFlag::kOnline);

  CHECK(m.Drive(m.b)->flags == DriveFlag::kOffline);
  CHECK(m.Do(&CStorage::ReactivateDisk, m.Drive(m.b)) == L"ReconnectDisk");
  CHECK(m.Drive(m.b)->flags == DriveFlag::kOnline);

  CHECK(m.Do(&CStorage::RemoveMissingDisk, m.Drive(m.c)) == L"UninitializeDisk");
  // Six disks were set up, three of them by ThreeDisks. The missing one is gone for good now,
  // which leaves five.
  CHECK(m.Refresh().size() == 5);
}

TEST_CASE("operations: volumes of every layout are created") {
  ThreeDisks m{EachVersion()};
  m.Refresh();
  // These pointers are used through all the creations below, so the model has to keep its drives
  // in place while it takes in new volumes.
  CDrive *const a = m.Drive(m.a), *const b = m.Drive(m.b), *const c = m.Drive(m.c);
  const std::wstring of_8 = L"CreateVolume size=8388608", of_16 = L"CreateVolume size=16777216";

  CHECK(m.Create(L'S', &CStorage::CreateSimpleVolume, b, 8 * kM) ==
        of_8 + L"; AssignDriveLetter S");
  CHECK(m.Shape() == L"simple b8");
  // The size is the usable one: 16 MB striped over two disks take 8 on each. A letter of 0 means
  // that no letter is requested.
  CHECK(m.Create(0, &CStorage::CreateStripedVolume, DriveSelection{a, c}, 16 * kM) == of_16);
  CHECK(m.Shape() == L"striped a8 c8");
  CHECK(m.Create(0, &CStorage::CreateMirroredVolume, c, b, 8 * kM) == of_8);
  CHECK(m.Shape() == L"mirrored c8 b8");
  CHECK(m.Create(0, &CStorage::CreateSpannedVolume, SpannedDiskList{{a, 6 * kM}, {b, 10 * kM}},
                 16 * kM) == of_16);
  CHECK(m.Shape() == L"spanned a6 b10");
  // RAID-5 takes the share of each disk and the usable size: three shares of 8 MB hold 16 MB of
  // data, as one share's worth goes to parity.
  CHECK(m.Create(0, &CStorage::CreateRaid5Volume, DriveSelection{a, b, c}, 8 * kM, 16 * kM) ==
        of_16);
  CHECK(m.Shape() == L"raid5 a8 b8 c8");
  // The shares on this disk follow each other in the order of creation: 8 + 8 + 10 + 8 = 34 MB,
  // which leaves 64 - 34 = 30 from 35 on.
  CHECK(m.Regions(m.b) == L"10:0+1 2:1+8 2:9+8 2:17+10 2:27+8 1:35+30 20:65+1");
}

TEST_CASE("operations: a new volume is found at the size that it got") {
  ThreeDisks m{EachVersion()};
  m.AddVolume(Layout::kSimple, {&m.c}, 34 * kM);
  m.Refresh();
  // The first volume leaves 64 - 34 = 30 MB on the disk, so the 40 requested are cut to 30 *
  // 1048576 = 31457280 bytes. The letter must still reach the new volume, although its size is not
  // the one asked for.
  CHECK(m.Create(L'S', &CStorage::CreateSimpleVolume, m.Drive(m.c), 40 * kM) ==
        L"CreateVolume size=31457280; AssignDriveLetter S");
  CHECK(m.Shape() == L"simple c30");
  // One byte more than 8 MB is rounded up to 9 MB, or 9437184 bytes.
  CHECK(m.Create(L'T', &CStorage::CreateSimpleVolume, m.Drive(m.a), 8 * kM + 1) ==
        L"CreateVolume size=9437184; AssignDriveLetter T");
  CHECK(m.Shape() == L"simple a9");
}

TEST_CASE("operations: a volume is mirrored, split, grown and deleted") {
  ThreeDisks m{EachVersion()};
  auto& neighbour = m.AddVolume(Layout::kSimple, {&m.a});
  auto& volume = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();

  CHECK(m.Do(&CStorage::AddMirror, m.Volume(volume), m.Drive(m.b), nullptr) == L"AddMirror");
  CHECK(m.Shape() == L"mirrored a8 b8");
  // The half on the named disk is dropped, and the volume lives on with the other half, on `b`.
  CHECK(m.Do(&CStorage::RemoveMirror, m.Volume(volume), m.Drive(m.a)) == L"RemoveMirror");
  CHECK(m.Shape() == L"simple b8");
  CVolume* mirrored = nullptr;
  m.Do(&CStorage::AddMirror, m.Volume(volume), m.Drive(m.c), &mirrored);
  CHECK(mirrored == m.Volume(volume));
  // The half on `c` becomes a volume of its own and gets the letter, in upper case. `volume` stays
  // on `b`.
  CHECK(m.Do(&CStorage::SplitMirror, m.Volume(volume), m.Drive(m.c), L'x') == L"SplitMirror");
  auto& split = m.Newest();
  CHECK(m.Shape() == L"simple c8");
  CHECK(m.Volume(split)->drive_letter == L'X');

  // Growing onto another disk turns the simple volume into a spanned one of 8 + 3 = 11 MB.
  const SpannedDiskList more{{m.Drive(m.a), 3 * kM}};
  CHECK(m.Do(&CStorage::GrowVolume, m.Volume(split), 3 * kM, &more) == L"GrowVolume force=1");
  CHECK(m.Shape() == L"spanned c8 a3");
  CHECK(m.Volume(split)->Size() == 11 * kM);

  CHECK(m.Do(&CStorage::AssignDriveLetter, m.Volume(volume), L'q') == L"AssignDriveLetter Q");
  CHECK(m.Volume(volume)->drive_letter == L'Q');
  CHECK(m.Do(&CStorage::VolumeClientOnlyOperation, m.Volume(volume)) ==
        L"RestartVolume " + std::to_wstring(m.service.Id(volume)));
  CHECK(m.Do(&CStorage::DeleteVolume, m.Volume(volume)) == L"DeleteVolume force=1");
  // Deleting `volume` must leave the split half alone, although both came from the same mirror.
  CHECK(m.disks.volumes() == std::vector{&neighbour, &split});
  CHECK(m.Regions(m.b) == L"10:0+1 1:1+64 20:65+1");
}

}  // namespace
