// A section lives as long as the library that wrote it, so every case that writes runs in a process
// of its own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/handle.h"
// After the Windows headers that base/handle.h brings.
#include <sddl.h>

#include "kvqxurm.h"
#include "tests/support/process.h"
#include "tests/support/test.h"

namespace {

constexpr size_t kPageLength = 4096 / sizeof(wchar_t);

std::wstring ShellList() {
  const base::UniqueResource<wchar_t*, FreeShellList> list{GetShellList()};
  return list ? list.get() : L"(null)";
}

std::wstring ErrorMessage(uint32_t error) {
  const base::UniqueResource<wchar_t*, FreeWin32ErrorMessage> text{GetWin32ErrorMessage(error)};
  return text ? text.get() : L"(null)";
}

// A section as a careless process might leave it: full to its end, without a terminator.
base::UniqueHandle UnterminatedSection(const wchar_t* name, size_t length) {
  base::UniqueHandle section{CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                length * sizeof(wchar_t), name)};
  const base::UniqueView view{MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0)};
  REQUIRE(view);
  std::fill_n(static_cast<wchar_t*>(view.get()), length, L'7');
  return section;
}

// How many handles the section has, in all processes.
ULONG HandlesOf(const wchar_t* name) {
  const base::UniqueHandle section{OpenFileMappingW(FILE_MAP_READ, FALSE, name)};
  OBJECT_BASIC_INFORMATION information{};
  REQUIRE(NT_SUCCESS(NtQueryObject(section.get(), ObjectBasicInformation, &information,
                                   sizeof information, nullptr)));
  return information.HandleCount - 1;
}

}  // namespace

TEST_CASE("child: reads" * doctest::skip()) {
  CHECK(std::wstring{GetShellCommand()} == L"42");
  CHECK(ShellList() == L"C:\\a|C:\\b\\");
  CHECK(std::wstring{GetShellMoveTarget()} == L"D:\\Ziel");
}

TEST_CASE("child: writes" * doctest::skip()) {
  CHECK(SetShellList(nullptr) == 0);
  CHECK(SetShellMoveTarget(nullptr) == 0);
  REQUIRE(SetShellCommand(42) == 1);
  REQUIRE(SetShellList(L"C:\\a|C:\\b\\") == 1);
  REQUIRE(SetShellMoveTarget(L"D:\\Ziel") == 1);

  CHECK(SetShellList(std::wstring(kPageLength, L'x').c_str()) == 0);
  CHECK(test::RunInNewProcess(L"child: reads") == 0);

  REQUIRE(SetShellList(L"") == 1);
  CHECK(ShellList() == L"(null)");
}

TEST_CASE("without sections there is nothing to read") {
  CHECK(std::wstring{GetShellCommand()}.empty());
  CHECK(std::wstring{GetShellMoveTarget()}.empty());
  CHECK(GetShellList() == nullptr);
  FreeShellList(nullptr);
}

TEST_CASE("a text is read up to the end of its section, and never cut") {
  const auto command = UnterminatedSection(L"KVBASEDLLCOMMAND", 10);
  CHECK(std::wstring{GetShellCommand()}.empty());

  auto target = UnterminatedSection(L"KVBASEDLLTARGET", kPageLength);
  CHECK(GetShellMoveTarget() == std::wstring(kPageLength, L'7'));

  target.reset();
  target = UnterminatedSection(L"KVBASEDLLTARGET", 32768);
  CHECK(std::wstring{GetShellMoveTarget()}.empty());
}

TEST_CASE("child: holds one handle per section" * doctest::skip()) {
  for (int round = 0; round < 3; ++round) {
    REQUIRE(SetShellCommand(round) == 1);
    REQUIRE(SetShellList(L"C:\\a") == 1);
  }
  for (const wchar_t* name : {L"KVBASEDLLCOMMAND", L"KVBASEDLLSHMEMNAME", L"kvqxshnamekvqx"}) {
    CHECK_MESSAGE(HandlesOf(name) == 1, std::wstring{name});
  }

  // A library of its own, which can be unloaded.
  const std::wstring copy = test::ModulePath() + L".shell.dll";
  REQUIRE(CopyFileW(L"kvqxurm.dll", copy.c_str(), FALSE));
  HMODULE library = LoadLibraryW(copy.c_str());
  REQUIRE(library != nullptr);
  const auto set_target =
      base::FindFunction<decltype(SetShellMoveTarget)>(library, "SetShellMoveTarget");
  REQUIRE(set_target(L"D:\\Ziel") == 1);
  CHECK(base::UniqueHandle{OpenFileMappingW(FILE_MAP_READ, FALSE, L"KVBASEDLLTARGET")});
  REQUIRE(FreeLibrary(library));
  CHECK_FALSE(base::UniqueHandle{OpenFileMappingW(FILE_MAP_READ, FALSE, L"KVBASEDLLTARGET")});
  DeleteFileW(copy.c_str());
}

TEST_CASE("a section that may only be read is read") {
  SECURITY_ATTRIBUTES readable{sizeof readable, nullptr, FALSE};
  REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;GR;;;WD)", SDDL_REVISION_1, &readable.lpSecurityDescriptor, nullptr));
  const base::UniqueLocal<void> descriptor{readable.lpSecurityDescriptor};
  std::vector<base::UniqueHandle> sections;
  for (const auto& [name, text] : {std::pair{L"KVBASEDLLCOMMAND", L"7"},
                                   {L"KVBASEDLLSHMEMNAME", L"kvqxshnamekvqx"},
                                   {L"kvqxshnamekvqx", L"C:\\a"},
                                   {L"KVBASEDLLTARGET", L"D:\\Ziel"}}) {
    const size_t size = (wcslen(text) + 1) * sizeof(wchar_t);
    base::UniqueHandle section{
        CreateFileMappingW(INVALID_HANDLE_VALUE, &readable, PAGE_READWRITE, 0, size, name)};
    REQUIRE(section);
    REQUIRE_FALSE(base::UniqueHandle{OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name)});
    const base::UniqueView view{MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0)};
    std::memcpy(view.get(), text, size);
    sections.push_back(std::move(section));
  }
  CHECK(std::wstring{GetShellCommand()} == L"7");
  CHECK(ShellList() == L"C:\\a");
  CHECK(std::wstring{GetShellMoveTarget()} == L"D:\\Ziel");
}

TEST_CASE("a second process reads what a first one set, and a failed write changes nothing") {
  CHECK(test::RunInNewProcess(L"child: writes") == 0);
  CHECK(test::RunInNewProcess(L"child: holds one handle per section") == 0);
}

TEST_CASE("error messages come without their line end") {
  CHECK(ErrorMessage(ERROR_ACCESS_DENIED) == L"Access denied.");
  CHECK(ErrorMessage(0x2000FFFF) == L"(null)");
  FreeWin32ErrorMessage(nullptr);
}
