// A section lives as long as its writer, so every case that writes runs in a process of its own.
#include <algorithm>

#include "base/handle.h"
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

TEST_CASE("a second process reads what a first one set, and a failed write changes nothing") {
  CHECK(test::RunInNewProcess(L"child: writes") == 0);
}

TEST_CASE("error messages come without their line end") {
  CHECK(ErrorMessage(ERROR_ACCESS_DENIED) == L"Access denied.");
  CHECK(ErrorMessage(0x2000FFFF) == L"(null)");
  FreeWin32ErrorMessage(nullptr);
}
