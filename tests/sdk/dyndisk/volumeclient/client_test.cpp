// The client's connection and its cache.
#include "sdk/dyndisk/volumeclient/handler.h"
#include "tests/sdk/dyndisk/volumeclient/client_fixture.h"

namespace {

using namespace test;
using namespace volumeclient;
using machine::Layout;
using End = CAccessPath::End;

TEST_CASE("client: connects through the newest version and gives everything back") {
  const Offer offer = EachVersion();
  ServiceMachine m{offer};
  {
    const base::Event task_ended;
    CVolumeClient client;
    CHECK(client.Connect(nullptr) == ERROR_INVALID_PARAMETER);
    REQUIRE(client.Connect(task_ended.get()) == S_OK);
    CHECK(client.GetInterfaceLevel() == (offer == Offer::kFirstVersion ? 1 : 3));
    CHECK(client.GetInterfaceId() == kIVolumeClient);
    CHECK(m.service.HasClient());

    m.com.TakeCalls();
    CHECK(client.Refresh() == S_OK);
    CHECK(m.com.TakeCalls() == std::vector<std::string>{"RefreshFileSystems", "Refresh",
                                                        "EnumDisks", "EnumOtherVolumes",
                                                        "EnumVolumes", "EnumFileSystems",
                                                        "EnumDriveLetters", "EnumAccessPaths"});
  }
  CHECK_FALSE(m.service.HasClient());
  CHECK(m.com.references() == 0);
}

// A service that answers the connection only when `answer` is set, to a client whose wait for it
// runs out at once. A wait without end sets it.
struct SlowService {
  SlowService() = default;
  SlowService(const SlowService&) = delete;
  SlowService& operator=(const SlowService&) = delete;

  base::Event answer{base::Event::kManualReset};
  base::Event asked{base::Event::kManualReset};  // once `thread` is set
  base::UniqueHandle thread;
  bool connecting = true, waited_without_end = false;
  const machine::Hook slow = machine::Intercept<decltype(CoCreateInstanceEx)>(
      L"ole32.dll", "CoCreateInstanceEx",
      [this](auto original, REFCLSID id, IUnknown* outer, DWORD context, COSERVERINFO* server,
             DWORD count, MULTI_QI* results) {
        thread.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
        asked.Set();
        answer.Wait();
        return original(id, outer, context, server, count, results);
      });
  const machine::Hook impatient = machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject",
      [this, caller = GetCurrentThreadId()](auto wait, HANDLE object, DWORD timeout) {
        if (GetCurrentThreadId() != caller || !connecting) return wait(object, timeout);
        if (timeout == INFINITE) {
          waited_without_end = true;
          answer.Set();
        }
        return wait(object, timeout == 60'000 ? 0 : timeout);
      });
};

TEST_CASE("client: a service that does not answer is given up, and let go when it does") {
  ServiceMachine m{Offer::kAllVersions};
  SlowService slow;
  const base::Event task_ended;
  auto client = std::make_unique<CVolumeClient>();
  CHECK(client->Connect(task_ended.get()) == HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  slow.connecting = false;
  CHECK_FALSE(slow.waited_without_end);
  CHECK_FALSE(client->IsConnected());
  CHECK(client->IsStuck());
  CHECK(client->Refresh() == E_NOINTERFACE);

  slow.answer.Set();
  client.reset();
  CHECK_FALSE(m.service.HasClient());
  CHECK(m.com.references() == 0);
}

// The handler goes while the service has not answered: the client's thread ends once it has.
TEST_CASE(
    "client: one that is given up and then let go ends with its thread when the service answers") {
  ServiceMachine m{Offer::kAllVersions};
  SlowService slow;
  auto handler = std::make_unique<storage::CVolumeClientDynDiskHandler>();
  slow.connecting = false;
  CHECK_FALSE(slow.waited_without_end);
  handler.reset();
  slow.asked.Wait();
  REQUIRE(slow.thread);

  slow.answer.Set();
  REQUIRE(WaitForSingleObject(slow.thread.get(), 30'000) == WAIT_OBJECT_0);
  CHECK_FALSE(m.service.HasClient());
  CHECK(m.com.references() == 0);
}

// Its thread ends the call when the client gives up, and the client is not left stuck.
TEST_CASE("client: a registration that never returns is cancelled in time, and holds nothing") {
  ServiceMachine m{Offer::kAllVersions};
  m.service.time_runs.Set();
  m.service.Hang("Register");
  const base::Event task_ended;
  {
    CVolumeClient client;
    CHECK(client.Connect(task_ended.get()) == RPC_E_CALL_CANCELED);
    CHECK(m.com.cancelled_calls() == 1);
    CHECK_FALSE(client.IsStuck());
    CHECK(client.Refresh() == E_NOINTERFACE);
  }
  CHECK_FALSE(m.service.HasClient());
  CHECK(m.com.references() == 0);
}

TEST_CASE("client: a failed connection holds nothing and refuses every call") {
  const struct {
    std::optional<Offer> offer;
    HRESULT result;
  } cases[] = {{std::nullopt, REGDB_E_CLASSNOTREG},
               {Offer::kThirdVersionOnly, E_NOINTERFACE},
               {Offer::kAllVersions, E_ACCESSDENIED}};
  for (const auto& [offer, result] : cases) {
    ClientMachine m{offer};
    m.com.Fail("Register", E_ACCESSDENIED);
    CHECK(m.client.Connect(m.task_ended.get()) == result);
    CHECK(m.com.references() == 0);
    CHECK(m.client.GetInterfacePointer() == nullptr);
    CHECK(m.client.Refresh() == E_NOINTERFACE);
    CHECK(m.client.Prepare() == E_NOINTERFACE);
    CHECK(m.client.RemoveDisk(CDisk{}) == E_NOINTERFACE);
    CHECK(m.client.AddAccessPath(CVolume{}, L"x") == E_NOINTERFACE);
  }
}

TEST_CASE("client: stays until the service has let go of its sink") {
  ServiceMachine m{Offer::kAllVersions};
  const base::Event task_ended;
  auto client = std::make_unique<CVolumeClient>();
  REQUIRE(client->Connect(task_ended.get()) == S_OK);
  IDMNotify* const sink = client.get();
  sink->AddRef();

  const base::Thread owner{[&] { client.reset(); }};
  CHECK_FALSE(owner.Join(200));
  base::Bytes change = Change(machine::ldm::kTask, machine::ldm::kModified,
                              machine::ldm::TaskInfo{}.Encode(machine::ldm::kThird));
  CHECK(sink->ObjectsChanged(change.size(), change.data()) == S_OK);
  sink->Release();
  CHECK(owner.Join());
}

// The client goes on a thread of its own, so that the test's patience bounds the wait for it.
TEST_CASE("client: a sink's release that never returns is cancelled in time, and the sink let go") {
  constexpr DWORD kPatience = 30'000;
  ServiceMachine m{Offer::kAllVersions};
  const base::Event task_ended;
  auto client = std::make_unique<CVolumeClient>();
  REQUIRE(client->Connect(task_ended.get()) == S_OK);
  m.service.time_runs.Set();
  m.service.Hang("Unregister");
  base::Thread owner{[&] { client.reset(); }};
  const bool ended = owner.Join(kPatience);
  m.service.let_go.Set();
  owner.Join();

  REQUIRE(ended);
  CHECK(m.com.cancelled_calls() == 1);
  CHECK_FALSE(m.service.HasClient());
  CHECK(m.com.references() == 0);
}

TEST_CASE("client: reads the records of either version") {
  const Offer offer = EachVersion();
  const bool third = offer == Offer::kAllVersions;
  ClientMachine m{offer};
  auto& dynamic = m.disks.AddForeignDisk(L"OtherDg0");
  auto& gpt = m.disks.Of(m.pc.AddDisk({.style = machine::Style::kGpt, .partitions = {{}}}));
  m.service.edit_disk = [](machine::ldm::DiskInfo& disk) { disk.target = 7; };
  m.Connect();

  const DiskRecord disk = m.Cached(dynamic).record();
  CHECK(disk.name == L"\\Device\\Harddisk0");
  CHECK(disk.second_text == L"Vendor");
  CHECK(disk.binary_block == base::Bytes{1, 0, 3});
  CHECK(disk.fourth_text == L"Adapter");
  CHECK(disk.group_name == L"OtherDg0");
  CHECK(disk.sixth_text == (third ? L"Instance" : L""));
  CHECK(disk.status == 0x201);
  CHECK(disk.size == 66 * kM);
  CHECK(disk.free_bytes == 64 * kM);
  CHECK(std::tuple{disk.port, disk.path_id, disk.target_id} == std::tuple{11u, 21u, 7u});
  CHECK(disk.lun == (third ? 31 : UINT32_MAX));
  CHECK(disk.max_partitions == 4);
  CHECK(disk.table.mbr_signature ==
        (third ? std::optional<uint32_t>{dynamic.device->table().mbr.Signature} : std::nullopt));
  CHECK_FALSE(disk.table.gpt_guid);

  const PartitionTable table = m.Cached(gpt).record().table;
  const RegionRecord region = m.FirstRegion(gpt, RegionType::kPrimary).record();
  CHECK(table.style == (third ? PartitionStyle::kGpt : PartitionStyle::kMbr));
  CHECK_FALSE(table.mbr_signature);
  CHECK(region.start == kM);
  CHECK(region.partition_number == 1);
  CHECK(region.mbr.has_value() == !third);
  if (third) {
    CHECK(table.gpt_guid == gpt.device->table().gpt.DiskId);
    CHECK(region.gpt.value().type == gpt.device->table().entries[0].Gpt.PartitionType);
    CHECK(region.gpt->attributes == uint64_t{1} << 60);
  }
}

TEST_CASE("client: links what it has read") {
  ClientMachine m{EachVersion()};
  auto& a = m.disks.AddDynamicDisk();
  auto& b = m.disks.AddDynamicDisk();
  auto& mirror = m.AddVolume(Layout::kMirrored, {&a, &b});
  auto& simple = m.AddVolume(Layout::kSimple, {&a});
  mirror.SetLetter(L'M');
  const ObjectId outer = m.service.FileSystemId(m.service.Id(mirror));
  const ObjectId inner = m.service.FileSystemId(m.service.Id(simple));
  m.service.access_paths = {{outer, inner, L"M:\\mount"}, {outer, 99, L"M:\\stale"}};
  m.Connect();

  const CVolume volume = m.Cached(mirror);
  CHECK(volume.name() == mirror.GuidPath());
  CHECK(volume.GetDriveLetter() == L'M');
  CHECK(m.client.GetDisksOfVolume(volume.GetId()) == std::vector{m.Cached(a), m.Cached(b)});
  CHECK(m.client.GetVolumesOfDisk(m.service.Id(a)) == std::vector{volume, m.Cached(simple)});
  CHECK(m.client.GetRegionsOfVolume(volume.GetId()).value().size() == 2);
  CHECK(m.client.GetRegionsOfDisk(m.service.Id(a)).value().size() == 3);
  CHECK_FALSE(m.client.GetRegionsOfDisk(volume.GetId()));
  CHECK(m.client.GetDriveLetters(true).size() == 1);
  CHECK(m.client.GetDriveLetters(false).size() == 25);

  const CFileSystem file_system = m.client.GetFileSystemCopy(volume.GetFileSystemId()).value();
  CHECK(file_system.record().name == L"NTFS");
  CHECK(file_system.access_paths(End::kFirst).size() == 1);
  CHECK(m.client.GetAccessPaths(outer, End::kFirst).value().size() == 2);
  CHECK(m.client.GetFileSystemCopy(L"M:\\mount", End::kSecond).value().GetId() == inner);
  CHECK(m.client.GetFileSystemCopy(m.client.GetAccessPaths().at(0), End::kFirst) == file_system);

  simple.SetLetter(L'S');
  const CVolume before = m.Cached(simple);
  REQUIRE(m.client.Refresh() == S_OK);
  CHECK(m.Cached(simple) != before);
  CHECK(m.Cached(mirror) == volume);
}

TEST_CASE("client: a refresh stops at the first listing that fails, and leaves no memory") {
  ClientMachine m{EachVersion()};
  m.AddVolume(Layout::kSimple, {&m.disks.AddDynamicDisk()});
  m.Connect();
  for (const char* const listing : {"EnumDisks", "EnumRegions", "EnumOtherVolumes", "EnumVolumes",
                                    "EnumFileSystems", "EnumDriveLetters", "EnumAccessPaths"}) {
    m.com.Fail(listing, E_ABORT, 1);
    CHECK(m.client.Refresh() == E_ABORT);
    CHECK(m.com.TakeCalls().back() == listing);
    CHECK(m.com.task_blocks() == 0);
  }
}

}  // namespace
