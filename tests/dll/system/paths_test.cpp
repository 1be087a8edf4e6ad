#include "src/dll/system/paths.h"

#include <algorithm>

#include "src/dll/system/files.h"
#include "tests/dll/scratch.h"

extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE link, ACCESS_MASK access,
                                                     POBJECT_ATTRIBUTES name,
                                                     PUNICODE_STRING target);

namespace {

using Texts = std::vector<std::wstring>;

std::wstring LinkName(const wchar_t* name) {
  return base::Format(L"\\??\\%s%lu", name, GetCurrentProcessId());
}

base::UniqueHandle MakeLink(const std::wstring& name, const std::wstring& target) {
  base::UniqueHandle link;
  UNICODE_STRING counted;
  REQUIRE(base::ToUnicodeString(target, &counted) == STATUS_SUCCESS);
  REQUIRE(NtCreateSymbolicLinkObject(link.put(), GENERIC_ALL, base::ObjectName{name}.get(),
                                     &counted) == STATUS_SUCCESS);
  return link;
}

}  // namespace

TEST_CASE("a path becomes an NT path whole, or not at all") {
  const struct {
    std::wstring path;
    size_t capacity;
    std::wstring expected;
  } cases[] = {
      {L"C:\\a", 9, L"\\??\\C:\\a"},
      {L"C:\\a", 8, L"C:\\a"},
      {L"\\\\?\\Volume{1}\\", 40, L"\\??\\Volume{1}\\"},
      {L"\\\\server\\share", 21, L"\\??\\UNC\\server\\share"},
      {L"\\\\server\\share", 20, L"\\\\server\\share"},
      {L"\\Device\\Floppy0", 40, L"\\Device\\Floppy0"},
      {L"a\\b", 40, L"a\\b"},
      {L"", 40, L""},
  };
  for (const auto& [path, capacity, expected] : cases) {
    std::wstring buffer = path + std::wstring(40, L'\0');
    CHECK(MakeNtPathInPlace(buffer.data(), capacity) == (expected != path));
    CHECK(std::wstring{buffer.c_str()} == expected);
  }
  CHECK(MakeDosPath(L"\\??\\UNC\\server\\share") == L"\\\\server\\share");
}

TEST_CASE("symbolic links are followed to their end, and a cycle has none") {
  const auto first = MakeLink(LinkName(L"First"), LinkName(L"Second"));
  const auto second = MakeLink(LinkName(L"Second"), L"\\Device\\TheEndOfAllTheLinks");
  const auto cycle = MakeLink(LinkName(L"Cycle"), LinkName(L"Cycle"));
  const auto resolve = [](const wchar_t* link, size_t capacity) -> std::wstring {
    std::wstring name = LinkName(link) + std::wstring(capacity, L'\0');
    return ResolveSymbolicLinks(name.data(), capacity) ? name.c_str() : L"(failed)";
  };
  CHECK(resolve(L"First", 28) == L"\\Device\\TheEndOfAllTheLinks");
  CHECK(resolve(L"First", 27) == L"(failed)");
  CHECK(resolve(L"Cycle", 99) == L"(failed)");
}

TEST_CASE("command lines and relative paths") {
  const auto split = [](const wchar_t* line) -> std::wstring {
    const auto parts = SplitCommandLine(line);
    return parts ? parts->program + L"|" + parts->arguments : L"(failed)";
  };
  CHECK(split(L"  a.exe   -x y") == L"a.exe|-x y");
  CHECK(split(L"\"C:\\a b/c.exe\"x") == L"C:\\a b/c.exe|x");
  CHECK(split(L"a.exe/s") == L"a.exe|/s");
  CHECK(split(L"\"a.exe -x") == L"(failed)");

  CHECK(MakeAbsolutePath(L"D:\\a", L"C:\\b") == L"D:\\a");
  CHECK(MakeAbsolutePath(L"\\\\s", L"C:\\b") == L"\\\\s");
  CHECK(MakeAbsolutePath(L"a", L"C:\\b") == L"C:\\b\\a");
  CHECK(GetHostFolder() + L"\\host_system_test.exe" == test::ModulePath());
}

TEST_CASE("a folder tree is created, listed and deleted") {
  const std::wstring top = test::NewFolder();
  CHECK_FALSE(CreateDirectoryTree(top + L"a\\b", false));
  REQUIRE(CreateDirectoryTree(top + L"a\\b\\\\", true));
  for (const wchar_t* name : {L"1.txt", L"a\\2.txt", L"a\\3.bin", L"a\\b\\4.txt"}) {
    SetFileAttributesW(test::PutFile(top + name).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  const auto list = [&](const FolderListing& wanted) {
    Texts paths;
    ListFolder(top, wanted, paths);
    for (std::wstring& path : paths) path.erase(0, top.size());
    std::ranges::sort(paths);
    return paths;
  };
  CHECK(list({}) == Texts{L"1.txt", L"a"});
  CHECK(list({.pattern = L"*.txt", .depth = 1}) == Texts{L"1.txt", L"a\\2.txt"});
  CHECK(list({.files = false, .depth = 9}) == Texts{L"a", L"a\\b"});

  {
    const auto in_use = test::Open(top + L"a\\3.bin", GENERIC_READ, 0, OPEN_EXISTING);
    CHECK_FALSE(DeleteFolderTree(top));
    CHECK(list({.depth = 9}) == Texts{L"a", L"a\\3.bin"});
  }
  CHECK(DeleteFolderTree(top));
  CHECK_FALSE(FileExists(top));
}

TEST_CASE("a wide text file is written and recognised") {
  const std::wstring path = test::NewFolder() + L"text";
  CHECK_FALSE(FileCanBeOpened(path));
  CHECK_FALSE(FileHasUtf16Bom(test::PutFile(path)));
  REQUIRE(WriteWideText(CreateFileKeepingAttributes(path).get(), L"\xFEFFxy"));
  CHECK(FileHasUtf16Bom(path));
  CHECK(GetFileSize32(path) == 6);
}
