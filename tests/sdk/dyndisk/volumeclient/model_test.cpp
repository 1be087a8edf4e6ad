// Dynamic disks in the storage object's model.
#include "sdk/dyndisk/volumeclient/matching.h"
#include "sdk/dyndisk/volumeclient/partition_links.h"
#include "tests/machine/hook.h"
#include "tests/sdk/dyndisk/model_checks.h"
#include "tests/sdk/dyndisk/volumeclient/storage_fixture.h"

namespace {

using namespace test;
using namespace storage;
using machine::DiskState;
using machine::Layout;

TEST_CASE("model: volumes of every layout take the place of the partitions") {
  ThreeDisks m{EachVersion()};
  CheckEveryLayout(m, {});
}

TEST_CASE("model: missing, failed and foreign disks") {
  ThreeDisks m{EachVersion()};
  CheckLostAndForeignDisks(m);
  CHECK(m.Drive(m.a)->port == 11);
}

// Regions() lists a disk's areas as type:start+size, in megabytes. Type 1 is unallocated space, so
// a subcase that leaves the use of the space in doubt must show 10 there instead. doctest runs the
// body afresh for each subcase, with a new machine and the default expectation.
TEST_CASE("model: space that may hold data is never unallocated") {
  StorageMachine m{Offer::kAllVersions};
  auto& disk = m.disks.AddDynamicDisk();
  std::wstring expected = L"10:0+1 10:1+64 20:65+1";
  SUBCASE("a foreign disk") { disk.foreign = true; }
  SUBCASE("a disk that is offline") { disk.state = DiskState::kOffline; }
  SUBCASE("a disk without any region") {
    m.service.edit_regions = [](auto& regions) { regions.clear(); };
  }
  SUBCASE("a region whose volume is not listed") {
    m.AddVolume(Layout::kSimple, {&disk});
    m.AddVolume(Layout::kSimple, {&disk});
    // The two volumes fill the disk from 1 to 17. Only the second region loses its volume and
    // turns into type 10; the first stays 2, and the remaining 65 - 17 = 48 stay unallocated.
    m.service.edit_regions = [](auto& regions) { regions.at(1).volume = 99; };
    expected = L"10:0+1 2:1+8 10:9+8 1:17+48 20:65+1";
  }
  m.Refresh();
  CHECK(m.Regions(disk) == expected);
}

TEST_CASE("model: extents lie where the system says, and mounted volumes know each other") {
  StorageMachine m{Offer::kAllVersions};
  auto& disk = m.disks.AddDynamicDisk();
  auto& inner = m.AddVolume(Layout::kSimple, {&disk});
  machine::Volume& outer = m.pc.AddVolume(machine::Format::kFat16);
  // The outer partition is a basic one, so its id is looked up by disk and offset, while the inner
  // volume's id comes from the volume itself. The access path then joins the two file systems,
  // holder first.
  const uint64_t partition = m.service.RegionId(m.disks.Of(outer.disk()), outer.offset());
  m.service.access_paths = {
      {m.service.FileSystemId(partition), m.service.FileSystemId(m.service.Id(inner)), L"\\mount"}};
  // The skew is 63 * 512 = 32256 bytes. The expected areas still start at 1 and 9, as they do
  // without it.
  m.service.region_skew = 63 * 512;

  m.Refresh();
  CHECK(m.Regions(disk) == L"10:0+1 2:1+8 1:9+56 20:65+1");
  REQUIRE(m.Volume(inner)->second_names.size() == 1);
  const FileFunctions::CNamePair& pair = m.Volume(inner)->second_names.front();
  // The mounted volume is the second name of the pair and the volume that holds the mount point is
  // the first. Either of the holder's two names is accepted.
  CHECK(pair.second_name.str() == inner.GuidPath());
  CHECK((pair.first_name.str() == L"\\Device\\Harddisk1\\Partition1" ||
         pair.first_name.str() == outer.name()));
}

// Each subcase takes away the service or spoils one of its answers. The result must be the same
// each time: the drive is still known as dynamic, but its 64 MB appear as one area of type 4
// instead of single volumes.
TEST_CASE("model: the basic view remains when the service cannot tell better") {
  std::optional<Offer> offer = Offer::kAllVersions;
  std::function<void(StorageMachine&)> spoil = [](StorageMachine&) {};
  SUBCASE("no service") { offer = std::nullopt; }
  SUBCASE("a listing fails") {
    spoil = [](StorageMachine& m) { m.com.Fail("EnumAccessPaths"); };
  }
  SUBCASE("it knows no such disk") {
    spoil = [](StorageMachine& m) { m.service.edit_disk = [](auto& disk) { disk.type = 3; }; };
  }
  StorageMachine m{offer};
  auto& disk = m.disks.AddDynamicDisk();
  // The spoiling has to come after the disk is added and before Refresh, which builds the model
  // from the service's answers.
  spoil(m);

  REQUIRE(m.Refresh().size() == 1);
  CHECK(m.Drive(disk)->kind == DriveKind::kDynamic);
  CHECK(m.Regions(disk) == L"10:0+1 4:1+64 20:65+1");
  // Without the service's view the conversion is refused before any request goes out, so the list
  // of requests stays empty.
  CHECK(m.handler.ConvertToBasic(m.Drive(disk)) == STATUS_UNSUCCESSFUL);
  CHECK(m.Requests() == L"");
  if (!offer) CHECK(LastError().code == basement::ErrorCode::kNotAvailable);
}

TEST_CASE("model: a disk that does not open is matched by its address, as a last resort") {
  ServiceMachine m{std::nullopt};
  m.disks.AddDynamicDisk();
  const std::vector<volumeclient::CDisk> disks = [] {
    volumeclient::DiskRecord closed, open;
    closed.id = 1;
    closed.name = L"\\Device\\Harddisk77";
    open.id = 2;
    open.port = 9;
    open.name = L"\\Device\\Harddisk0";
    return std::vector{volumeclient::CDisk{closed}, volumeclient::CDisk{open}};
  }();

  CDrive drive;
  // The drive still has its default number 0, which fits the record named Harddisk0, so the
  // address is not needed.
  CHECK(MatchDisk(disks, drive).value().GetId() == 2);
  drive.disk_number = 5;
  // No record's device has number 5. The closed record kept its default address, which equals the
  // drive's, while the open one has port 9.
  CHECK(MatchDisk(disks, drive).value().GetId() == 1);
  drive.lun = 1;
  // One differing part of the address, here the lun, is enough to end the last resort without a
  // match.
  CHECK_FALSE(MatchDisk(disks, drive));
  // A missing disk's drive, whose number a real disk has been given since.
  drive.name = L"3";
  // The lun is still 1, so the address rules out the closed record. Only the number 0, which led
  // to record 2 in the first check, could still produce a match.
  drive.disk_number = 0;
  CHECK_FALSE(MatchDisk(disks, drive));
}

TEST_CASE("partition links: a disk's directory is listed with the targets of its links") {
  using Create = NTSTATUS NTAPI(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
  using Link = NTSTATUS NTAPI(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PUNICODE_STRING);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const std::wstring folder = base::Format(L"\\Device\\TestDisk%lu", GetCurrentProcessId());
  // Object directories and links made this way are temporary and vanish with their last handle, so
  // the handles are kept until the test ends.
  std::list<base::UniqueHandle> objects;
  const auto add_folder = [&](const std::wstring& name) {
    REQUIRE(base::FindFunction<Create>(ntdll, "NtCreateDirectoryObject")(
                objects.emplace_back().put(), GENERIC_ALL, base::ObjectName{name}.get()) == 0);
  };
  add_folder(folder);
  // This entry is a directory and not a link. It has no target, so it is expected in the result
  // under its own path.
  add_folder(folder + L"\\Partition2");
  // Partition0 stands for the whole disk and Partition1 for a partition. The others must be left
  // out without stopping the listing: one has no number, one is no partition name, and one is 2110
  // characters or 4220 bytes long.
  for (const std::wstring& name : Texts{L"Partition0", L"Partition1", L"Partition", L"DR0",
                                        L"Partition3" + std::wstring(2100, L'x')}) {
    const std::wstring target = L"\\Target\\" + name;
    UNICODE_STRING counted{};
    REQUIRE(base::ToUnicodeString(target, &counted) == 0);
    REQUIRE(base::FindFunction<Link>(ntdll, "NtCreateSymbolicLinkObject")(
                objects.emplace_back().put(), GENERIC_ALL,
                base::ObjectName{folder + L"\\" + name}.get(), &counted) == 0);
  }

  std::wstring whole;
  Texts partitions;
  CHECK(EnumeratePartitionLinks(folder, &whole, &partitions) == STATUS_SUCCESS);
  // The order in which the system lists a directory is not fixed, so the result is sorted before
  // it is compared.
  std::ranges::sort(partitions);
  CHECK(whole == L"\\Target\\Partition0");
  CHECK(partitions == Texts{folder + L"\\Partition2", L"\\Target\\Partition1"});
  CHECK(EnumeratePartitionLinks(folder + L"x", &whole, nullptr) == STATUS_OBJECT_NAME_NOT_FOUND);

  // An entry whose name lies outside the answer, where it would pass for a partition's.
  static constexpr wchar_t kElsewhere[] = L"Partition9";
  // Only the answer for DR0 is changed. The length leaves out the terminator, 22 - 2 = 20 bytes,
  // so the entry reads exactly as "Partition9". The text is static, which lets the lambda use it
  // without a capture.
  const machine::Hook astray = machine::Intercept<decltype(NtQueryDirectoryObject)>(
      L"ntdll.dll", "NtQueryDirectoryObject",
      [](auto original, HANDLE directory, void* buffer, ULONG length, BOOLEAN single,
         BOOLEAN restart, ULONG* context, ULONG* returned) {
        const NTSTATUS status =
            original(directory, buffer, length, single, restart, context, returned);
        auto* const entry = static_cast<OBJECT_DIRECTORY_INFORMATION*>(buffer);
        if (status == STATUS_SUCCESS && base::ToView(entry->Name) == L"DR0") {
          entry->Name.Buffer = const_cast<wchar_t*>(kElsewhere);
          entry->Name.Length = entry->Name.MaximumLength = sizeof kElsewhere - sizeof(wchar_t);
        }
        return status;
      });
  // The expected list equals the first one, so anything left over from the first call would hide a
  // failure.
  partitions.clear();
  CHECK(EnumeratePartitionLinks(folder, &whole, &partitions) == STATUS_SUCCESS);
  std::ranges::sort(partitions);
  CHECK(partitions == Texts{folder + L"\\Partition2", L"\\Target\\Partition1"});
}

}  // namespace
