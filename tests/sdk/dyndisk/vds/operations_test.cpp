// Every storage operation on dynamic disks, down to the service and back into the model.
#include <algorithm>

#include "tests/sdk/dyndisk/vds/fixture.h"

namespace {

using namespace test;
using namespace storage;
using basement::ErrorCode;
using machine::DiskState;
using machine::Layout;

TEST_CASE("operations: disks are converted, imported, reactivated and removed") {
  StorageMachine m;
  // The foreign pack comes first in the service's list, and the machine has no pack of its own yet.
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  // Both foreign disks have the same group name, and further down one MigrateDisks call for two
  // disks imports them together.
  auto& sibling = m.disks.AddForeignDisk(L"OtherDg0");
  auto& first = m.disks.Of(m.pc.AddDisk({}));
  auto& second = m.disks.Of(m.pc.AddDisk({}));
  first.device->write_protected = true;
  m.Refresh();
  CHECK(m.lib.IsVdsAvailable());

  CHECK(m.Do(&CStorage::InitializeDynamicDisk, m.Drive(first)) ==
        L"ClearFlags; CreatePack; MigrateDisks 1");
  CHECK(m.Drive(first)->kind == DriveKind::kDynamic);
  // The disk is dynamic by now, so the repeated conversion succeeds without a request. Converting
  // the second disk to basic below sends nothing either, as it was basic all along.
  CHECK(m.Do(&CStorage::InitializeDynamicDisk, m.Drive(first)) == L"");
  CHECK(m.Do(&CStorage::ImportDynamicDisks, DriveSelection{m.Drive(foreign), m.Drive(sibling)}) ==
        L"MigrateDisks 2");
  CHECK(m.Drive(sibling)->flags == DriveFlag::kOnline);
  CHECK(m.Do(&CStorage::ConvertToBasicDisk, m.Drive(first)) == L"CreatePack; MigrateDisks 1");
  CHECK(m.Drive(first)->kind == DriveKind::kBasicMbr);
  CHECK(m.Do(&CStorage::ConvertToBasicDisk, m.Drive(second)) == L"");

  // One disk has to be offline for Recover and the other lost for RemoveMissingDisk; the refresh
  // makes both known to the model.
  sibling.state = DiskState::kOffline;
  m.disks.Lose(foreign);
  m.Refresh();
  CHECK(m.Drive(sibling)->flags == DriveFlag::kOffline);
  CHECK(m.Do(&CStorage::ReactivateDisk, m.Drive(sibling)) == L"Recover");
  CHECK(m.Drive(sibling)->flags == DriveFlag::kOnline);
  CHECK(m.Do(&CStorage::RemoveMissingDisk, m.Drive(foreign)) == L"RemoveMissingDisk");
  CHECK(m.Refresh().size() == 3);
}

TEST_CASE("operations: a disk without a table is protected and brought online, but not converted") {
  StorageMachine m;
  m.pc.AddDisk({});
  auto& blank = m.disks.Of(m.pc.AddDisk({.style = machine::Style::kBlank}));
  blank.state = DiskState::kOffline;
  m.Refresh();
  CDrive* const drive = m.Drive(blank);
  CHECK(drive->flags == DriveFlag::kOffline);

  // The first round finds the disk offline and writable and changes both. The second finds nothing
  // left to change, so the same two calls succeed without a request.
  for (const wchar_t* const requests : {L"SetSANMode 1; SetFlags", L""}) {
    CHECK(m.handler.SetOnline(drive) == STATUS_SUCCESS);
    CHECK(m.handler.SetReadOnly(drive) == STATUS_SUCCESS);
    CHECK(m.Requests() == requests);
  }
  CHECK(blank.device->write_protected);
  CHECK(m.handler.GetDiskStatus(drive) == STATUS_SUCCESS);
  CHECK(drive->flags == DriveFlag::kOnline);
  CHECK(m.handler.ConvertToDynamic(drive) == STATUS_INVALID_PARAMETER);
}

TEST_CASE("operations: volumes of every layout are created") {
  ThreeDisks m;
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const b = m.Drive(m.b), *const c = m.Drive(m.c);
  const std::wstring plain = L"CreateVolume stripe=0", striped = L"CreateVolume stripe=65536";

  // One byte less than a whole MiB is asked for because sizes are rounded up here: 8 MiB less one
  // byte gives 8 MiB, while 8 MiB would give 9. In a shape the letter is the disk and the number
  // is the MiB used on it.
  CHECK(m.Create(L'S', &CStorage::CreateSimpleVolume, b, 8 * kM - 1) == plain);
  CHECK(m.Shape() == L"simple b8");
  // The size is that of the whole volume, so 16 MiB less one byte over two disks gives 8 MiB on
  // each.
  CHECK(m.Create(L'T', &CStorage::CreateStripedVolume, DriveSelection{a, c}, 16 * kM - 1) ==
        striped);
  CHECK(m.Shape() == L"striped c8 a8");
  CHECK(m.Create(L'M', &CStorage::CreateMirroredVolume, c, b, 8 * kM - 1) == plain);
  CHECK(m.Shape() == L"mirrored c8 b8");
  // The parts of a spanned volume are named one by one and do not grow: 6 MiB on a and 10 MiB on b
  // stay as they are and make up the 16 MiB.
  CHECK(m.Create(L'P', &CStorage::CreateSpannedVolume, SpannedDiskList{{a, 6 * kM}, {b, 10 * kM}},
                 16 * kM) == plain);
  CHECK(m.Shape() == L"spanned b10 a6");
  // The first size is that of one member, the second that of the volume. One member's worth of the
  // three goes to parity, so members of 8 MiB hold 16 MiB.
  CHECK(m.Create(L'R', &CStorage::CreateRaid5Volume, DriveSelection{a, b, c}, 8 * kM - 1,
                 16 * kM) == striped);
  CHECK(m.Shape() == L"raid5 c8 b8 a8");
  // Each entry is type:start+length in MiB and starts where the one before it ends. The four
  // extents on b, 8 + 8 + 10 + 8, take 34 of the 64 MiB between the first and the last region,
  // which leaves 30.
  CHECK(m.Regions(m.b) == L"10:0+1 2:1+8 2:9+8 2:17+10 2:27+8 1:35+30 20:65+1");
  CHECK(m.service.sink() == nullptr);
}

TEST_CASE("operations: a new volume is found at the size that it got") {
  ThreeDisks m;  // Vista, where a whole MiB grows by one
  m.AddVolume(Layout::kSimple, {&m.c}, 34 * kM);
  m.Refresh();
  const std::wstring plain = L"CreateVolume stripe=0";
  // 16 MiB becomes 17, so a search for a volume of the size asked for would miss the new one. On
  // disk c below, 34 of 64 MiB are taken, so 40 MiB is cut down to 30.
  CHECK(m.Create(L'S', &CStorage::CreateSimpleVolume, m.Drive(m.a), 16 * kM) == plain);
  CHECK(m.Shape() == L"simple a17");
  CHECK(m.Create(L'T', &CStorage::CreateSimpleVolume, m.Drive(m.c), 40 * kM) == plain);
  CHECK(m.Shape() == L"simple c30");
  CHECK(m.Create(L'M', &CStorage::CreateMirroredVolume, m.Drive(m.a), m.Drive(m.b), 8 * kM) ==
        plain);
  CHECK(m.Shape() == L"mirrored a9 b9");
}

TEST_CASE("operations: a volume is mirrored, split, resized and deleted") {
  ThreeDisks m;
  SUBCASE("the service names volumes by their devices") {}
  SUBCASE("the service names volumes by their GUID paths") { m.service.names_by_guid = true; }
  auto& neighbour = m.AddVolume(Layout::kSimple, {&m.a});
  auto& volume = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();

  // The second half is first made as a simple volume on disk b and then added to the volume as a
  // plex, hence the two requests.
  CHECK(m.Do(&CStorage::AddMirror, m.Volume(volume), m.Drive(m.b), nullptr) ==
        L"CreateVolume stripe=0; AddPlex");
  CHECK(m.Shape() == L"mirrored a8 b8");
  CHECK(m.Do(&CStorage::RemoveMirror, m.Volume(volume), m.Drive(m.a)) == L"RemovePlex");
  CHECK(m.Shape() == L"simple b8");
  CVolume* mirrored = nullptr;
  m.Do(&CStorage::AddMirror, m.Volume(volume), m.Drive(m.c), &mirrored);
  CHECK(mirrored == m.Volume(volume));
  // The half on c becomes a volume of its own, the newest one, and gets its letter in upper case.
  // The volume that was split keeps the half on b.
  CHECK(m.Do(&CStorage::SplitMirror, m.Volume(volume), m.Drive(m.c), L'x') == L"BreakPlex");
  auto& split = m.Newest();
  CHECK(m.Shape() == L"simple c8");
  CHECK(m.Volume(split)->drive_letter == L'X');

  // GrowVolume takes the change in size, not the new total. 8 MiB on c with 3 on a and 4 on b
  // makes 15; the negative size then takes 1 MiB off the last part, so b keeps 3 and 14 MiB
  // remain.
  const SpannedDiskList more{{m.Drive(m.a), 3 * kM}, {m.Drive(m.b), 4 * kM}};
  CHECK(m.Do(&CStorage::GrowVolume, m.Volume(split), 7 * kM, &more) == L"Extend");
  CHECK(m.Do(&CStorage::GrowVolume, m.Volume(split), -int64_t{kM}, nullptr) == L"Shrink");
  CHECK(m.Shape() == L"spanned c8 a3 b3");
  CHECK(m.Volume(split)->Size() == 14 * kM);

  CHECK(m.Do(&CStorage::AssignDriveLetter, m.Volume(volume), L'q') == L"");
  CHECK(volume.letter() == L'Q');
  CHECK(m.lib.VolumeClientOnlyOperation(m.Volume(volume)) == STATUS_NOT_IMPLEMENTED);
  CHECK(m.Do(&CStorage::DeleteVolume, m.Volume(volume)) == L"Delete force=1");
  CHECK(m.disks.volumes() == std::vector{&neighbour, &split});
}

TEST_CASE("handler: a volume is found by its whole name") {
  ThreeDisks m;
  SUBCASE("the service gives the name of the device") {}
  SUBCASE("the service gives a link to the device") { m.service.names_by_guid = true; }
  // The volumes are 1 MiB each, because nine of the default 8 MiB would need 72 MiB on disk a,
  // which has 64.
  auto& first = m.AddVolume(Layout::kSimple, {&m.a}, kM);
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  first.extents.front().disk = &foreign;  // which puts it last in the service's list
  for (int i = 0; i < 9; ++i) m.AddVolume(Layout::kSimple, {&m.a}, kM);
  auto& tenth = m.Newest();
  // The tenth name is the first with a zero behind it, and the tenth volume comes earlier in the
  // service's list. A search that compared only the beginning of the name would delete the wrong
  // volume.
  REQUIRE(tenth.name() == first.name() + L'0');

  CVolume volume;
  // The name is given in upper case, so the comparison has to ignore case as well.
  volume.name = base::ToUpper(first.name());
  CHECK(m.handler.DeleteVolume(&volume) == STATUS_SUCCESS);
  CHECK(std::ranges::count(m.disks.volumes(), &first) == 0);
  // None of the nine volumes left has the whole name, so the second deletion fails and removes
  // nothing.
  CHECK(m.handler.DeleteVolume(&volume) == STATUS_UNSUCCESSFUL);
  CHECK(m.disks.volumes().size() == 9);
}

TEST_CASE("handler: sizes are aligned, as far as the disk has room") {
  constexpr uint64_t kTrack = 63 * 512;
  struct Case {
    uint64_t free, asked, given;
  };
  machine::Windows windows{};
  std::vector<Case> cases;
  SUBCASE("Vista") {
    windows = machine::Windows::kVista;
    // Vista adds to a whole MiB too, if there is room: 1 MiB becomes 2 with 2 MiB free, but stays
    // 1 with 1.5 free. With less room than asked for, the volume takes what there is, and
    // UINT64_MAX has to be cut down without overflowing when it is rounded.
    cases = {
        {2 * kM, kM, 2 * kM}, {3 * kM / 2, kM, kM}, {kM / 2, kM, kM / 2}, {kM, UINT64_MAX, kM}};
  }
  SUBCASE("Server 2003") {
    windows = machine::Windows::kServer2003;
    // Here the unit is a track of 63 sectors of 512 bytes, 32256 bytes. One track stays one, and a
    // single byte more gives two.
    cases = {{kM, kTrack, kTrack}, {kM, kTrack + 1, 2 * kTrack}};
  }
  ThreeDisks m{windows};
  auto& filler = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();
  for (const auto& [free, asked, given] : cases) {
    // This sets the free space on disk a exactly: for 1.5 MiB the filler takes 62.5 of the 64 MiB.
    filler.extents.front().length = 64 * kM - free;
    REQUIRE(m.handler.CreateSimpleVolume(m.Drive(m.a), asked) == STATUS_SUCCESS);
    CHECK(m.Newest().size() == given);
    m.disks.DeleteVolume(m.Newest());
  }

  INFO("both halves of a mirror have the smaller size, and a drive may have no alignment");
  m.Drive(m.b)->partition_alignment = 0;
  // The last case of either subcase leaves 1 MiB free on a, so the 8 MiB asked for become 1 on
  // both disks, although b is empty.
  REQUIRE(m.handler.CreateMirroredVolume(m.Drive(m.b), m.Drive(m.a), 8 * kM) == STATUS_SUCCESS);
  CHECK(m.Shape() == L"mirrored b1 a1");
}

TEST_CASE("handler: unsuitable arguments and unknown objects change nothing") {
  ThreeDisks m;
  auto& basic_disk = m.disks.Of(m.pc.AddDisk({}));
  auto& mirror = m.AddVolume(Layout::kMirrored, {&m.a, &m.b});
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const basic = m.Drive(basic_disk);
  CVolume* const volume = m.Volume(mirror);
  CDrive cd_rom, stranger;
  cd_rom.kind = DriveKind::kCdDvd;  // with the number of the first disk
  stranger.kind = DriveKind::kDynamic;
  stranger.disk_number = 50;
  CVolume nameless;
  const SpannedDiskList on_basic{{basic, kM}};
  CDynamicDiskHandler& handler = m.handler;

  // These are refused with STATUS_INVALID_PARAMETER: null, the wrong kind of drive, an empty list,
  // one disk given three times, or a digit as a drive letter.
  const NTSTATUS invalid[] = {
      handler.ConvertToDynamic(nullptr),
      handler.ConvertToDynamic(&cd_rom),
      handler.ConvertToBasic(&stranger),
      handler.SetReadOnly(&cd_rom),
      handler.SetOnline(nullptr),
      handler.GetDiskStatus(&stranger),
      handler.ImportForeignDisks({}),
      handler.ImportForeignDisks({a}),
      handler.CreateSimpleVolume(nullptr, kM),
      handler.CreateStripedVolume({}, 16 * kM),
      handler.CreateStripedVolume({a, nullptr}, 16 * kM),
      handler.CreateStripedVolume({a, basic}, 16 * kM),
      handler.CreateRaid5Volume({a, a, a}, 16 * kM, kM),
      handler.CreateMirroredVolume(a, nullptr, kM),
      handler.CreateSpannedVolume({}, kM),
      handler.AddMirror(volume, nullptr),
      handler.BreakMirror(nullptr, a, 0),
      handler.ResizeVolume(&nameless, kM, &on_basic),
      handler.AssignDriveLetter(volume, L'1'),
      handler.Reactivate(nullptr),
  };
  // These arguments are well formed, but what they name is not found: disk 50, a volume without a
  // name, or a half on disk c, which the mirror does not have.
  const NTSTATUS unknown[] = {
      handler.CreateSimpleVolume(&stranger, kM),
      handler.CreateMirroredVolume(a, &stranger, kM),
      handler.CreateSpannedVolume({{a, kM}, {&stranger, kM}}, kM),
      handler.AddMirror(volume, &stranger),
      handler.RemoveMirror(volume, m.Drive(m.c)),
      handler.DeleteVolume(&nameless),
      handler.RemoveMissingDisk(&stranger),
  };
  // The status is taken by reference, so that its distance from the start of the array gives the
  // index of the case for the message.
  for (const NTSTATUS& status : invalid) {
    CHECK_MESSAGE(status == STATUS_INVALID_PARAMETER, (&status - invalid));
  }
  for (const NTSTATUS& status : unknown) {
    CHECK_MESSAGE(status == STATUS_UNSUCCESSFUL, (&status - unknown));
  }
  CHECK(LastErrorIs(ErrorCode::kInvalidParameter, STATUS_INVALID_PARAMETER));
  // A resize by zero of a volume that does exist fails too, with E_UNEXPECTED, and sends no
  // request.
  CHECK(handler.ResizeVolume(volume, 0, nullptr) == STATUS_UNSUCCESSFUL);
  CHECK(LastErrorIs(ErrorCode::kServiceCallFailed, E_UNEXPECTED));
  CHECK(m.Requests() == L"");
}

TEST_CASE("handler: a mirror that cannot be added leaves no half behind") {
  ThreeDisks m;
  auto& simple = m.AddVolume(Layout::kSimple, {&m.a});
  m.Refresh();
  // AddPlex is the second step, so the new half on b exists when it fails. AddMirror has to delete
  // it again, or disk b would keep a stray volume.
  m.com.Fail("AddPlex", E_ACCESSDENIED);
  CHECK(m.handler.AddMirror(m.Volume(simple), m.Drive(m.b)) == STATUS_UNSUCCESSFUL);
  CHECK(LastErrorIs(ErrorCode::kServiceCallFailed, E_ACCESSDENIED));
  CHECK(m.Requests() == L"CreateVolume stripe=0; Delete force=1");
  CHECK(m.disks.volumes() == std::vector{&simple});
  CHECK(m.service.sink() == nullptr);
}

// No rebuild is reported here, so an operation that waited for one would never return.
TEST_CASE("handler: an operation fails with its call, its wait or its own result") {
  ThreeDisks m;
  auto& mirror = m.AddVolume(Layout::kMirrored, {&m.a, &m.b});
  auto& simple = m.AddVolume(Layout::kSimple, {&m.a});
  // SetOnline sends nothing for a disk that is online already, so c has to be offline for its
  // calls to be reached and fail.
  m.c.state = DiskState::kOffline;
  m.service.rebuild.clear();
  m.Refresh();
  CDrive *const a = m.Drive(m.a), *const b = m.Drive(m.b), *const c = m.Drive(m.c);
  CDynamicDiskHandler& handler = m.handler;
  // The operation runs as an argument of this call, so it is over before the body clears the
  // failures set for it. Besides the status and the error, this checks that no sink stays
  // registered after a failure.
  const auto fails_with = [&](HRESULT result, NTSTATUS status) {
    m.com.ClearFailures();
    return status == STATUS_UNSUCCESSFUL && LastErrorIs(ErrorCode::kServiceCallFailed, result) &&
           !m.service.sink();
  };

  const std::pair<const char*, std::function<NTSTATUS()>> cases[] = {
      {"MigrateDisks", [&] { return handler.ConvertToBasic(c); }},
      {"SetFlags", [&] { return handler.SetReadOnly(a); }},
      {"GetObject", [&] { return handler.SetOnline(c); }},
      {"SetSANMode", [&] { return handler.SetOnline(c); }},
      {"CreateVolume",
       [&] {
         return handler.CreateRaid5Volume({a, b, c}, kM, 16 * kM);
       }},
      {"Wait", [&] { return handler.CreateMirroredVolume(a, b, kM); }},
      {"AddPlex", [&] { return handler.AddMirror(m.Volume(simple), b); }},
      {"BreakPlex", [&] { return handler.BreakMirror(m.Volume(mirror), a, L'x'); }},
      {"Delete", [&] { return handler.DeleteVolume(m.Volume(simple)); }},
      {"Recover", [&] { return handler.Reactivate(c); }},
      {"RemoveMissingDisk", [&] { return handler.RemoveMissingDisk(c); }},
  };
  for (const auto& [call, operation] : cases) {
    m.com.Fail(call, E_ACCESSDENIED);
    CHECK_MESSAGE(fails_with(E_ACCESSDENIED, operation()), std::string{call});
  }

  m.com.Fail("RemovePlex", S_OK);  // and gives no object to wait for
  CHECK(fails_with(E_UNEXPECTED, handler.RemoveMirror(m.Volume(mirror), a)));
  // The results of the operation itself, and of one disk of a migration.
  CHECK(fails_with(HRESULT_FROM_WIN32(ERROR_DISK_FULL), handler.CreateMirroredVolume(a, c, kM)));
  CHECK(fails_with(E_INVALIDARG, handler.ConvertToBasic(a)));
}

}  // namespace
