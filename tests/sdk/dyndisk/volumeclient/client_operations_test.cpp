// What the client refuses, and the operations that the handler does not use.
#include "base/text.h"
#include "tests/sdk/dyndisk/volumeclient/client_fixture.h"

namespace {

using namespace test;
using namespace volumeclient;
using machine::Layout;

const VolumeSetup kFullSetup{.letter = L'q',
                             .format = 4,
                             .cluster_size = 2048,
                             .compress = true,
                             .quick = true,
                             .file_system_name = L"NTFS",
                             .label = L"Data"};
// This is how the service records kFullSetup: the letter in upper case, then the format, file
// system, cluster size and compression separated by commas, and last the quick flag and the label.
const std::wstring kFullSetupText = L" letter=Q format=4,NTFS,2048,1 quick label=Data";

TEST_CASE("client operations: unsuitable arguments never reach the service") {
  ClientMachine m{Offer::kAllVersions};
  machine::ManagedDisk* const on[] = {&m.disks.AddDynamicDisk(), &m.disks.AddDynamicDisk(),
                                      &m.disks.AddDynamicDisk()};
  auto& partitioned = m.disks.Of(m.pc.AddDisk({.partitions = {{}}, .size = 64 * kM}));
  auto& blank = m.disks.Of(m.pc.AddDisk({.style = machine::Style::kBlank}));
  // Both volumes have the default 8 MiB, which leaves 48 of 64 MiB free on disk a and 56 on b.
  // Sizes refused below depend on this.
  auto& simple_volume = m.AddVolume(Layout::kSimple, {on[0]});
  auto& mirrored_volume = m.AddVolume(Layout::kMirrored, {on[0], on[1]});
  m.Connect();
  const CDisk a = m.Cached(*on[0]), b = m.Cached(*on[1]), c = m.Cached(*on[2]);
  const CDisk basic = m.Cached(partitioned);
  const CVolume simple = m.Cached(simple_volume), mirror = m.Cached(mirrored_volume);
  const CRegion free = m.FirstRegion(partitioned, RegionType::kFree);
  const CRegion primary = m.FirstRegion(partitioned, RegionType::kPrimary);
  CVolumeClient& client = m.client;
  // This drops the calls made while connecting, so the check at the end sees only those of the
  // operations.
  m.com.TakeCalls();

  // Several of these miss by one number. 98 MiB over a and b is refused although 48 + 56 MiB are
  // free, since equal shares allow only 96. Three RAID-5 members of 1 MiB hold 2 MiB, not 3.
  // GrowVolume takes the new total here: 8 + 5 is not 12, while 8 - 1 = 7 and 8 + 1 = 9 add up but
  // are refused for the negative part and for the mirror. A cluster size of 3072 is no power of
  // two.
  const HRESULT results[] = {
      client.InitializeDisk(a),
      client.InitializeDisk(m.Cached(blank)),
      client.UninitializeDisk(a),
      client.UninitializeDisk(basic),
      client.CreateVolumeFromRegions(a, 48 * kM + 1),
      client.CreateVolumeFromRegions(basic, kM),
      client.CreateVolumeFromRegions(DiskList{}, kM),
      client.CreateVolumeFromRegions(DiskList{a, b}, 98 * kM),
      client.CreateVolumeFromRegions(a, a, kM),
      client.CreateVolumeFromRegions(DiskList{a, b}, kM, kM),
      client.CreateVolumeFromRegions(DiskList{a, b, c}, kM, 3 * kM),
      client.CreateSpannedVolume({a, b}, {kM}, kM),
      client.CreateSpannedVolume({a, b}, {kM, kM}, 3 * kM),
      client.GrowVolume(simple, 12 * kM, {b}, {5 * kM}, 1),
      client.GrowVolume(simple, 7 * kM, {b}, {-kM}, 1),
      client.GrowVolume(mirror, 9 * kM, {b}, {kM}, 1),
      client.AddMirror(mirror, c),
      client.AddMirror(simple, basic),
      client.RemoveMirror(mirror, c),
      client.SplitMirror(simple, a, 0),
      client.ReplaceRaid5Member(mirror, a),
      client.AssignDriveLetter(L'1', PairOf(simple)),
      client.FreeDriveLetter(L'Q', {}),
      client.CreatePartition(primary, kM),
      client.CreatePartition(free, 64 * kM),
      client.CreatePartition(m.FirstRegion(*on[2], RegionType::kFree), kM),
      client.CreateExtendedPartition(primary, kM),
      client.CreatePartitionAssignAndFormat(free, kM, {.cluster_size = 3072}),
      client.CreatePartitionAssignAndFormat(free, kM, {.cluster_size = 131072}),
      client.DeletePartition(free, 0),
      client.DeleteExtendedPartition(primary, true, 0),
      client.MarkActive(free),
      client.AddAccessPath(simple, L""),
      client.DeleteAccessPath(L"Z:\\unknown"),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    CAPTURE(i);
    // This is a plain Win32 code and not a failing HRESULT: it is positive, so SUCCEEDED would
    // take it for success. The empty import below returns a value with the failure bit set
    // instead.
    CHECK(results[i] == ERROR_INVALID_PARAMETER);
  }
  CHECK(client.ImportDiskGroup({}) == static_cast<HRESULT>(0x80030057));
  CHECK(client.WriteGptSignature(basic) == ERROR_NOT_SUPPORTED);
  CHECK(m.com.TakeCalls().empty());
}

TEST_CASE("client operations: partitions") {
  ClientMachine m{EachVersion()};
  const machine::PartitionPlan primary{.size = 2 * kM}, logical{.size = 2 * kM, .logical = true};
  // In MiB, the primary partition lies from 1 to 3 and the extended one from 3 to 12: a gap of 1
  // before each logical partition of 2, then the tail of 3. The free region therefore starts at
  // 12.
  auto& disk = m.disks.Of(m.pc.AddDisk(
      {.partitions = {primary, logical, logical}, .size = 32 * kM, .extended_tail = 3 * kM}));
  auto& full = m.disks.Of(m.pc.AddDisk({.partitions = {primary, primary, primary, logical},
                                        .size = 32 * kM,
                                        .extended_tail = 3 * kM}));
  m.Connect();
  const CRegion free = m.FirstRegion(disk, RegionType::kFree);
  const CRegion extended = m.FirstRegion(disk, RegionType::kExtended);
  const CRegion first = m.FirstRegion(disk, RegionType::kPrimary);

  CHECK(m.client.CreatePartition(free, 4 * kM, kFullSetup) == S_OK);
  CHECK(m.Requests() == L"CreatePartition type=3 at=12M size=4M" + kFullSetupText);
  CHECK(m.client.CreatePartitionAssignAndFormat(free, 4 * kM, kFullSetup) == S_OK);
  CHECK(m.Requests() == L"CreateAndFormat type=1 at=12M size=4M" + kFullSetupText);
  CHECK(m.client.CreateExtendedPartition(free, 5 * kM) == S_OK);
  CHECK(m.Requests() == L"CreateExtendedPartition type=5 at=12M size=5M");
  CHECK(m.client.MarkActive(first) == S_OK);
  CHECK(m.Requests() == base::Format(L"MarkActive %I64u", first.GetId()));

  // An extended partition that still holds logical ones is refused unless the second argument
  // allows them to be deleted with it.
  CHECK(m.client.DeleteExtendedPartition(extended, false, 1) == ERROR_INVALID_PARAMETER);
  // One call fails, and the deletion stops there. The requests recorded below are those of the
  // repeated attempt, in which the logical partitions go before the extended one that holds them.
  m.com.Fail("DeletePartition", E_ACCESSDENIED, 1);
  CHECK(m.client.DeleteExtendedPartition(extended, true, 1) == E_ACCESSDENIED);
  CHECK(m.client.DeleteExtendedPartition(extended, true, 1) == S_OK);
  CHECK(m.Requests() ==
        L"DeletePartition type=4 at=4M size=2M force=1; "
        L"DeletePartition type=4 at=7M size=2M force=1; "
        L"DeletePartition type=5 at=3M size=9M force=1");

  // Three primary partitions and an extended one fill the four entries of an MBR, so the free
  // space behind them can take no partition. A logical one needs no such entry and still fits at
  // 10 MiB, inside the extended partition.
  const CRegion behind = m.FirstRegion(full, RegionType::kFree);
  CHECK(m.client.CreatePartition(behind, kM) == ERROR_HANDLE_DISK_FULL);
  CHECK(m.client.CreateExtendedPartition(behind, kM) == ERROR_HANDLE_DISK_FULL);
  CHECK(m.client.CreatePartition(m.FirstRegion(full, RegionType::kFreeInExtended), kM) == S_OK);
  CHECK(m.Requests() == L"CreatePartition type=4 at=10M size=1M");
}

TEST_CASE("client operations: signatures, tasks, members and letters") {
  const Offer offer = EachVersion();
  const bool third = offer == Offer::kAllVersions;
  ClientMachine m{offer, machine::Windows::kServer2003};
  auto& a = m.disks.AddDynamicDisk();
  auto& raid =
      m.AddVolume(Layout::kRaid5, {&a, &m.disks.AddDynamicDisk(), &m.disks.AddDynamicDisk()});
  raid.SetLetter(L'R');
  m.Connect();
  const CDisk disk = m.Cached(a);
  const std::wstring id = std::to_wstring(disk.GetId());

  // With all versions offered, WriteSignature also carries the style, 1 for MBR and 2 for GPT.
  // Otherwise it has no such argument, so a GPT signature is refused without a request.
  CHECK(m.client.WriteMbrSignature(disk) == S_OK);
  CHECK(m.Requests() == L"WriteSignature " + id + (third ? L" 1" : L""));
  CHECK(m.client.WriteGptSignature(disk) == (third ? S_OK : ERROR_NOT_SUPPORTED));
  CHECK(m.Requests() == (third ? L"WriteSignature " + id + L" 2" : L""));
  CHECK(m.client.AbortTask(disk) == S_OK);
  CHECK(m.Requests() == L"QueryTask " + id + L"; AbortTask " + id);
  CHECK(m.client.ReplaceRaid5Member(m.Cached(raid), disk) == S_OK);
  CHECK(m.Requests() == base::Format(L"ReplaceRaid5Member %I64u ", m.service.Id(raid)) + id);
  // This volume is put together by hand rather than taken from the client. Its deletion goes out
  // as DeleteOtherVolume, with the id 5 and the second argument 2 passed on.
  CHECK(m.client.DeleteVolume(CVolume{{.id = 5, .state = m.service.State(5), .type = 3}}, 2) ==
        S_OK);
  CHECK(m.Requests() == L"DeleteOtherVolume 5 2");

  CHECK(m.client.FreeDriveLetter(L'r', PairOf(m.Cached(raid))) == S_OK);
  CHECK(m.Requests() == L"FreeDriveLetter R");
  m.service.Drain();
  REQUIRE(m.client.Refresh() == S_OK);
  CHECK(m.client.CreateVolume(VolumeLayout::kSimple, kM, {m.Cached(a)}, {kM}, kFullSetup) == S_OK);
  CHECK(m.Requests() == L"CreateVolume size=1048576" + kFullSetupText);
}

TEST_CASE("client operations: access paths are read anew after every change") {
  ClientMachine m{EachVersion()};
  auto& disk = m.disks.AddDynamicDisk();
  m.AddVolume(Layout::kSimple, {&disk});
  auto& inner = m.AddVolume(Layout::kSimple, {&disk});
  m.Connect();
  // The client is asked on every call, because a copy taken once would not show later changes. The
  // test does not refresh after Connect, so the client has to read the paths anew by itself.
  const auto file_system = [&] {
    return m.client.GetFileSystemCopy(m.Cached(inner).GetFileSystemId()).value();
  };
  const auto paths = [&] { return file_system().access_paths(CAccessPath::End::kSecond); };

  for (const wchar_t* const path : {L"E:\\a", L"E:\\b", L"E:\\c", L"E:\\d"}) {
    CHECK(m.client.AddAccessPath(m.Cached(inner), path) == S_OK);
  }
  CHECK(m.task_ended.Wait(0));
  REQUIRE(paths().size() == 4);
  CHECK(m.client.DeleteAccessPath(paths().front()) == S_OK);
  CHECK(m.client.DeleteAccessPath(L"E:\\b") == S_OK);
  CHECK(m.client.DeleteAccessPaths(file_system(), CAccessPath::End::kFirst) == 0);
  // Only c and d are left. The deletion of c fails and it stays, but d is still deleted, so one
  // failure does not end the loop.
  m.com.Fail("DeleteAccessPath", E_FAIL, 1);
  CHECK(m.client.DeleteAccessPaths(file_system(), CAccessPath::End::kSecond) == 1);
  REQUIRE(paths().size() == 1);
  CHECK(paths().front().record().text == L"E:\\c");
}

TEST_CASE("client operations: an import returns its first failure") {
  ClientMachine m{EachVersion()};
  auto& a = m.disks.AddForeignDisk(L"OneDg0");
  auto& b = m.disks.AddForeignDisk(L"TwoDg0");
  m.Connect();
  // The import of the first group fails, yet the second is still tried, as the request for TwoDg0
  // shows. The later success must not hide the error.
  m.com.Fail("ImportDiskGroup", E_ACCESSDENIED, 1);
  CHECK(m.client.ImportDiskGroup({m.Cached(a), m.Cached(b)}) == E_ACCESSDENIED);
  CHECK(m.Requests() == L"ImportDiskGroup TwoDg0");
}

}  // namespace
