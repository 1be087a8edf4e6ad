#include "base/text.h"
#include "sdk/storage/native/directory_listing.h"
#include "sdk/storage/native/file_extents.h"
#include "sdk/storage/native/file_functions.h"
#include "sdk/storage/native/name_pair.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/system_handles.h"
#include "tests/machine/system/system_process.h"
#include "tests/sdk/storage/native/listener.h"

using namespace FileFunctions;
using namespace machine;
using namespace windows_system;
using Lines = test::Listener::Lines;

namespace {

std::vector<FileExtent> ExtentsOf(const Volume& volume, const std::wstring& path) {
  std::vector<FileExtent> extents;
  for (const Range& range : volume.RangesOf(path)) extents.push_back({range.offset, range.length});
  return extents;
}

struct Tree {
  Tree() {
    for (const wchar_t* const path : {L"a.txt", L"b.log", L"plain", L"dir\\c.txt", L"dir\\d.txt",
                                      L"dir\\.hidden\\e.txt", L"dir2\\f.txt"}) {
      volume.WriteFile(path, "text");
    }
    volume.MakeJunction(L"dir\\loop", volume.NtPath());
  }
  ~Tree() { process.ReleaseAll(); }

  std::wstring Relative(const CFileObject& file) const {
    return file.name.str().substr(volume.NtPath().size());
  }

  Lines List(const std::wstring& folder, const ListingFilter& filter) const {
    std::vector<CFileObject> files;
    REQUIRE(ListFolder(&files, volume.Win32Path(folder), filter) == STATUS_SUCCESS);
    Lines names;
    for (const CFileObject& file : files) names.push_back(Relative(file));
    return names;
  }

  Lines Find(std::vector<SearchEntry> entries, SortOrder order = SortOrder::kAscending) const {
    Lines names;
    const auto note = [&](auto&, const CFileObject& file) { names.push_back(Relative(file)); };
    REQUIRE(SearchFiles(&entries, volume.Win32Path(), note, order) == STATUS_SUCCESS);
    return names;
  }

  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  SystemProcess& process = pc.Equipment<SystemProcess>();
  test::Listener listener;
  CNativeSystemObject system;
  base::Bytes buffer = base::Bytes(4096);
};

}  // namespace

TEST_CASE("files: wildcards") {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"*.*", L"*"}, {L"*.txt", L"<.txt"}, {L"a?.*", L"a>\"*"}, {L"x*.?", L"x<\">"}};
  for (const auto& [dos, native] : cases) CHECK(ToNativeWildcards(dos).str() == native);
}

TEST_CASE_FIXTURE(Tree, "files: a listing is filtered, and never shows a reparse point") {
  CHECK(List(L"dir", {}) == Lines{L"dir\\c.txt", L"dir\\d.txt"});
  CHECK(List(L"dir", {{}, FILE_ATTRIBUTE_DIRECTORY, true}) ==
        Lines{L"dir\\.", L"dir\\..", L"dir\\.hidden"});
  CHECK(List(L"", {L"*.TXT"}) == Lines{L"a.txt"});
  CHECK(List(L"", {L"*.none"}).empty());

  base::UniqueHandle folder;
  REQUIRE(OpenNtPath(volume.NtPath(L"dir"), kReadAccess, kShareAll, kFolderOptions, &folder) ==
          STATUS_SUCCESS);
  std::vector<CFileObject> files;
  CHECK(ListDirectory(folder.get(), {buffer.data(), 120}, &files, {}, {}) == STATUS_SUCCESS);
  CHECK(files.size() == 2);
  pc.faults().Fail({.op = Op::kQueryDirectory, .nth = 2});
  CHECK(ListDirectory(folder.get(), buffer, &files, {}, {}) == STATUS_IO_DEVICE_ERROR);
}

TEST_CASE_FIXTURE(Tree, "files: a search finds what its entries name and no more") {
  CHECK(Find({{L"dir"}}, SortOrder::kDescending) == Lines{L"dir\\d.txt", L"dir\\c.txt"});
  CHECK(Find({{L"dir", true}, {L"b.log"}, {L"missing"}}) ==
        Lines{L"b.log", L"dir\\c.txt", L"dir\\d.txt", L"dir\\.hidden\\e.txt"});
  CHECK(Find({{L"?.txt", true}, {volume.Win32Path(L"*.log")}}) ==
        Lines{L"a.txt", L"b.log", L"dir2\\f.txt", L"dir\\c.txt", L"dir\\d.txt",
              L"dir\\.hidden\\e.txt"});

  Volume& other = pc.AddVolume(Format::kFat16);
  other.WriteFile(L"far.txt", "text");
  CHECK(Find({{other.NtPath(L"far.txt")}, {other.NtPath(L"*")}}).empty());

  std::vector<SearchEntry> entries{{L"dir"}};
  CHECK(SearchFiles(&entries, {}) == STATUS_INVALID_PARAMETER);
  entries[0].recursive = true;
  CHECK(SearchFiles(&entries, volume.NtPath(), [](auto&, auto&) {
          basement::CCommuncation::Instance().Cancel();
        }) == STATUS_REQUEST_ABORTED);
}

TEST_CASE("files: extents are true offsets on every file system") {
  Machine pc;
  for (const Format format : {Format::kNtfs, Format::kFat16, Format::kFat32}) {
    CAPTURE(format);
    Volume& volume = pc.AddVolume(format);
    volume.PlantInFile(L"first");  // On FAT16 it lies in cluster 0.
    volume.PlantInFile(L"dir\\pieces");
    volume.Fragment(L"dir\\pieces");
    volume.WriteFile(L"dir\\empty", "");
    if (format == Format::kNtfs) volume.PlantInSparseFile(L"dir\\sparse");

    std::vector<SearchEntry> entries{{L"first"}, {L"dir"}};
    REQUIRE(CollectTreeExtents(&entries, volume.Win32Path()) == STATUS_SUCCESS);
    for (const SearchEntry& entry : entries) {
      REQUIRE(entry.linkage.folders().size() == 1);
      for (const CFileObject& file : entry.linkage.folders().begin()->second) {
        CHECK(file.extents == ExtentsOf(volume, file.name.str().substr(volume.NtPath().size())));
      }
    }
  }
}

TEST_CASE("files: a link named by an entry has no extents of its target") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  other.PlantInFile(L"far.txt");
  REQUIRE_FALSE(ExtentsOf(other, L"far.txt").empty());
  volume.MakeSymbolicLink(L"link.txt", other.NtPath(L"far.txt"));

  std::vector<SearchEntry> entries{{L"link.txt"}};
  REQUIRE(CollectTreeExtents(&entries, volume.Win32Path()) == STATUS_SUCCESS);
  REQUIRE(entries[0].linkage.folders().size() == 1);
  for (const CFileObject& file : entries[0].linkage.folders().begin()->second) {
    CHECK(file.extents.empty());
  }
}

TEST_CASE_FIXTURE(Tree, "files: extents are all there, or the call fails") {
  volume.PlantInFile(L"big");
  volume.Fragment(L"big");
  const ClusterLayout layout{storage::FileSystemKind::kNtfs, volume.cluster_size()};
  CFileObject file{volume.Win32Path(L"big"), 0};
  const auto collect = [&] {
    return CollectFileExtents(&file, system, layout,
                              {buffer.data(), sizeof(RETRIEVAL_POINTERS_BUFFER)});
  };

  SUBCASE("of a file that the System process holds") {
    process.Hold(volume.NtPath(L"big"));
    pc.faults().Fail({Op::kOpen}, STATUS_SHARING_VIOLATION);
    CHECK(collect() == STATUS_SUCCESS);
    CHECK(file.extents == ExtentsOf(volume, L"big"));
  }
  SUBCASE("the open fails") {
    pc.faults().Fail({.op = Op::kOpen, .name = L"big"}, STATUS_SHARING_VIOLATION);
    CHECK(collect() == STATUS_SHARING_VIOLATION);
  }
  SUBCASE("a query fails") {
    pc.faults().Fail({.op = Op::kControl, .nth = 2});
    CHECK(collect() == STATUS_IO_DEVICE_ERROR);
    CHECK(file.extents.empty());
  }
  SUBCASE("one file of a tree fails") {
    pc.faults().Fail({Op::kControl, FSCTL_GET_RETRIEVAL_POINTERS, L"a.txt"});
    std::vector<SearchEntry> entries{{L"a.txt"}, {L"big"}};
    CHECK(CollectTreeExtents(&entries, volume.NtPath()) == STATUS_IO_DEVICE_ERROR);
    CHECK_FALSE(entries[1].linkage.folders().begin()->second.at(0).extents.empty());
  }
}

TEST_CASE_FIXTURE(Tree, "files: deleting") {
  volume.SetAttributes(L"a.txt", FILE_ATTRIBUTE_READONLY);
  CHECK(DeleteFileNt(volume.Win32Path(L"a.txt"), system) == STATUS_SUCCESS);
  CHECK_FALSE(volume.Exists(L"a.txt"));
  CHECK(DeleteFileNt(volume.Win32Path(L"a.txt"), system) == STATUS_SUCCESS);

  volume.SetAttributes(L"plain", FILE_ATTRIBUTE_READONLY);
  volume.MakeSymbolicLink(L"link", volume.NtPath(L"plain"));
  CHECK(DeleteFileNt(volume.Win32Path(L"link"), system) == STATUS_SUCCESS);
  CHECK_FALSE(volume.Exists(L"link"));
  REQUIRE(volume.Exists(L"plain"));
  CHECK(volume.State(L"plain").attributes == FILE_ATTRIBUTE_READONLY);

  CHECK(DeleteFileNt(volume.Win32Path(L"dir"), system) == STATUS_FILE_IS_A_DIRECTORY);
  CHECK(listener.Traced(storage::StorageMessage::kFileNotDeleted) ==
        Lines{volume.Win32Path(L"dir") + L" (c00000ba)"});
}

TEST_CASE_FIXTURE(Tree, "files: of the System process's files, only the named one is touched") {
  constexpr ULONG kMarked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const wchar_t* const path : {L"my-page.sys", L"dir\\page.sys", L"page.sys"}) {
    volume.WriteFile(path, "text");
    volume.SetAttributes(path, kMarked);
    process.Hold(volume.NtPath(path));
  }
  pc.faults().Fail({Op::kOpen}, STATUS_SHARING_VIOLATION);

  base::UniqueHandle file;
  CHECK(FindFileHandleByName(&file, L"page", 0, true, system) == STATUS_OBJECT_NAME_NOT_FOUND);
  REQUIRE(FindFileHandleByName(&file, L"PAGE.SYS", 0, true, system) == STATUS_SUCCESS);
  CHECK(FileOf(file.get())->Path() == L"\\dir\\page.sys");
  CHECK(GetFileAttributesNt(volume.Win32Path(L"page.sys")) == 0);
  CHECK(GetFileAttributesNt(volume.Win32Path(L"page.sys"), &system) == kMarked);

  CHECK(DeleteFileNt(volume.Win32Path(L"page.sys"), system) == STATUS_SHARING_VIOLATION);
  CHECK((volume.State(L"page.sys").attributes & kMarked) == 0);
  CHECK(volume.State(L"my-page.sys").attributes == kMarked);
  CHECK(volume.State(L"dir\\page.sys").attributes == kMarked);
}

TEST_CASE_FIXTURE(Tree, "files: a name is read inside its answer, however long it is") {
  std::wstring folder;
  for (wchar_t letter = L'a'; letter < L'j'; ++letter) folder += std::wstring(250, letter) + L'\\';
  volume.WriteFile(folder + L"long.sys", "text");
  process.Hold(volume.NtPath(folder + L"long.sys"));
  volume.WriteFile(L"other.sys", "text");
  process.Hold(volume.NtPath(L"other.sys"));

  base::UniqueHandle file;
  CHECK(FindFileHandleByName(&file, L"long.sys", 0, true, system) == STATUS_SUCCESS);
  CHECK((file && FileOf(file.get())->Path() == L"\\" + folder + L"long.sys"));

  // An answer whose text lies elsewhere, where it happens to match.
  static constexpr wchar_t kElsewhere[] = L"\\Device\\Elsewhere\\planted.sys";
  const Hook astray = Intercept<decltype(NtQueryObject)>(
      L"ntdll.dll", "NtQueryObject",
      [](auto original, HANDLE handle, auto info_class, void* buffer, ULONG length, ULONG* needed) {
        const NTSTATUS status = original(handle, info_class, buffer, length, needed);
        if (NT_SUCCESS(status) && info_class == ObjectNameInformation) {
          auto* const name = static_cast<UNICODE_STRING*>(buffer);
          name->Buffer = const_cast<wchar_t*>(kElsewhere);
          name->Length = name->MaximumLength = sizeof kElsewhere - sizeof(wchar_t);
        }
        return status;
      });
  CHECK(FindFileHandleByName(&file, L"planted.sys", 0, true, system) ==
        STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK_FALSE(file);
}

TEST_CASE_FIXTURE(Tree, "files: the serial number of a path, and the name pair that carries it") {
  const auto expected = base::ByteReader{volume.ReadImage(72, 4)}.Read<uint32_t>();
  uint32_t serial = 0;
  for (const std::wstring& path : {volume.Win32Path(L"a.txt"), volume.Win32Path(L"dir")}) {
    CHECK(GetVolumeSerialOfPath(path, &serial) == STATUS_SUCCESS);
    CHECK(serial == expected);
  }
  CHECK(GetVolumeSerialOfPath(L"", &serial) == STATUS_INVALID_PARAMETER);
  CHECK(GetVolumeSerialOfPath(volume.Win32Path(L"no"), &serial) == STATUS_OBJECT_NAME_NOT_FOUND);

  const CNamePair pair{volume.Win32Path(), L""};
  CHECK(pair.value == expected);
  CHECK(pair.first_name.str() == volume.NtPath());
  CHECK(pair.IsValid());
  CHECK_FALSE(CNamePair{L"Q:\\", L""}.IsValid());
}
