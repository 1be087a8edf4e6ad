#include "engine/io/extents.h"
#include "engine/io/file_info.h"
#include "engine/io/fill_files.h"
#include "engine/io/open.h"
#include "engine/io/streams.h"
#include "engine/io/version.h"
#include "engine/io/volume.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

using namespace engine;
using namespace machine;

namespace {

base::UniqueHandle Open(const std::wstring& path) {
  base::UniqueHandle handle;
  REQUIRE(OpenFileOrDirectory(&handle, path) == STATUS_SUCCESS);
  return handle;
}

}  // namespace

TEST_CASE("io: the device path, also where the file's name occurs in it") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"Device\\Harddisk", "");
  for (const std::wstring path : {L"", L"Device\\", L"Device\\Harddisk"}) {
    CAPTURE(path);
    const base::UniqueHandle object = Open(volume.NtPath(path));
    std::wstring device;
    bool is_root = false;
    CHECK(GetVolumeDevicePath(object.get(), &device) == STATUS_SUCCESS);
    CHECK(device == volume.name());
    CHECK(IsVolumeRoot(object.get(), &is_root) == STATUS_SUCCESS);
    CHECK(is_root == path.empty());
  }
}

TEST_CASE("io: an object name that points outside its answer is refused") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"file", "");
  const base::UniqueHandle file = Open(volume.NtPath(L"file"));
  for (const bool beyond : {false, true}) {
    CAPTURE(beyond);
    const Hook forger = Intercept<decltype(NtQueryObject)>(
        L"ntdll.dll", "NtQueryObject",
        [beyond](auto original, HANDLE object, auto info_class, void* buffer, ULONG length,
                 ULONG* needed) {
          const NTSTATUS status = original(object, info_class, buffer, length, needed);
          auto* const answer = static_cast<UNICODE_STRING*>(buffer);
          if (status == STATUS_SUCCESS && info_class == ObjectNameInformation) {
            answer->Buffer = beyond ? reinterpret_cast<wchar_t*>(static_cast<uint8_t*>(buffer) +
                                                                 length - sizeof(wchar_t))
                                    : nullptr;
          }
          return status;
        });
    std::wstring device;
    CHECK_FALSE(NT_SUCCESS(GetVolumeDevicePath(file.get(), &device)));
  }
}

TEST_CASE("io: extents of resident and sparse streams, and of one that does not advance") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"resident", "small");
  volume.PlantInSparseFile(L"sparse");
  Extent extent;
  CHECK(GetExtentAt(Open(volume.NtPath(L"resident")).get(), 0, &extent));
  CHECK(extent.at_end);

  const base::UniqueHandle sparse = Open(volume.NtPath(L"sparse"));
  uint64_t allocated = 0;
  uint64_t total = 0;
  CHECK(CountAllocatedClusters(sparse.get(), &allocated, &total));
  CHECK(allocated * volume.cluster_size() == 3 * 64 * base::kKiB);
  CHECK(total == 256);

  const Hook always_the_first = Intercept<decltype(NtFsControlFile)>(
      L"ntdll.dll", "NtFsControlFile",
      [](auto original, HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, void* apc_context,
         IO_STATUS_BLOCK* io, ULONG code, void*, ULONG, void* output, ULONG length) {
        int64_t vcn = 0;
        return original(file, event, apc, apc_context, io, code, &vcn, sizeof vcn, output, length);
      });
  CHECK(CountAllocatedClusters(sparse.get(), &allocated, &total));
  CHECK(total == 64);
}

TEST_CASE("io: a stream list that outgrows its first buffer") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"file", "");
  for (wchar_t letter = L'a'; letter < L'a' + 10; ++letter) {
    volume.WriteFile(L"file:" + std::wstring(100, letter), "x");
  }
  StreamNames names;
  CHECK(ListNamedStreams(Open(volume.NtPath(L"file")).get(), &names) == STATUS_SUCCESS);
  CHECK(names.size() == 10);

  // A refusal of the larger buffer is not that of a file system without streams.
  pc.faults().Fail({.op = Op::kQueryInformation, .code = FileStreamInformation, .nth = 2},
                   STATUS_INVALID_PARAMETER);
  CHECK(ListNamedStreams(Open(volume.NtPath(L"file")).get(), &names) == STATUS_INVALID_PARAMETER);
}

TEST_CASE("io: a forged stream list is refused") {
  struct Entry {
    ULONG next;
    ULONG name_length;
    uint64_t sizes[2];
    wchar_t name[8];
  };
  const Entry forgeries[] = {{0, 4, {}, L".2"},
                             {0, 14, {}, L":a\\..\\b"},
                             {0, base::kMiB, {}, L":a"},
                             {UINT32_MAX, 4, {}, L":a"}};
  for (const Entry& entry : forgeries) {
    CAPTURE(&entry - forgeries);
    const Hook forger = Intercept<decltype(NtQueryInformationFile)>(
        L"ntdll.dll", "NtQueryInformationFile",
        [&](auto original, HANDLE file, IO_STATUS_BLOCK* io, void* buffer, auto... rest) {
          if (file) return original(file, io, buffer, rest...);
          std::memcpy(buffer, &entry, sizeof entry);
          return STATUS_SUCCESS;
        });
    StreamNames names;
    CHECK_FALSE(NT_SUCCESS(ListNamedStreams(nullptr, &names)));
  }
}

TEST_CASE("io: where the clusters of each file system begin") {
  Machine pc;
  for (const Format format : {Format::kNtfs, Format::kFat12, Format::kFat16, Format::kFat32}) {
    Volume& volume = pc.AddVolume(format);
    base::UniqueHandle handle;
    REQUIRE(OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
    uint64_t offset = 1;
    CHECK(GetFatDataOffset(handle.get(), &offset) == STATUS_SUCCESS);
    CHECK(offset == volume.data_offset());
  }
}

TEST_CASE("io: fill files and folders go round names that are taken, and go as they close") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"KVQXRUBBERC", "someone's");
  base::UniqueHandle folder;
  std::wstring folder_path;
  REQUIRE(CreateFillDirectory(&folder, &folder_path, volume.NtPath()) == STATUS_SUCCESS);
  CHECK(folder_path == volume.NtPath(L"KVQXRUBBERC1"));

  {
    std::vector<base::UniqueHandle> files;
    for (const int index : {0, 3, 3}) {
      CHECK(CreateFillFile(&files.emplace_back(), folder_path, nullptr, index) == STATUS_SUCCESS);
    }
    CHECK(volume.List(L"KVQXRUBBERC1") ==
          std::vector<std::wstring>{L"KVQXRUBBER.BIN", L"KVQXRUBBER3.BIN", L"KVQXRUBBER4.BIN"});
  }
  CHECK(volume.List(L"KVQXRUBBERC1").empty());
  folder.reset();
  CHECK_FALSE(volume.Exists(L"KVQXRUBBERC1"));
  CHECK(volume.Exists(L"KVQXRUBBERC"));
}

TEST_CASE("io: the device behind a path") {
  Machine pc;
  Disk& disk = pc.AddDisk(
      {.partitions = {{.format = Format::kFat16}}, .characteristics = FILE_REMOVABLE_MEDIA});
  const std::wstring root = disk.volume(0).NtPath();
  uint32_t characteristics = 0;
  CHECK(GetPathDeviceCharacteristics(root.c_str(), &characteristics) == STATUS_SUCCESS);
  CHECK((characteristics & FILE_REMOVABLE_MEDIA) != 0);
  CHECK_FALSE(IsPathWriteProtected(root.c_str()));
  disk.write_protected = true;
  CHECK(IsPathWriteProtected(root.c_str()));
}

TEST_CASE("io: the version") {
  for (const Windows windows : {Windows::k2000, Windows::kXp, Windows::kVista}) {
    const Machine pc{windows};
    CHECK(IsXpOrLater() == (windows != Windows::k2000));
    CHECK(IsVistaOrLater() == (windows == Windows::kVista));
  }
}
