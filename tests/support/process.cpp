#include "tests/support/process.h"

#include "base/handle.h"
#include "base/text.h"
#include "tests/support/test.h"

namespace test {

std::wstring ModulePath(HMODULE module) {
  std::wstring path(base::kMaxNtTextLength, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), path.size()));
  return path;
}

DWORD RunInNewProcess(std::wstring_view test_case) {
  const std::wstring program = ModulePath();
  std::wstring command =
      L"test --no-skip --minimal \"--test-case=" + std::wstring{test_case} + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  REQUIRE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &info));
  const base::UniqueHandle process{info.hProcess};
  const base::UniqueHandle thread{info.hThread};

  DWORD exit_code = 0;
  REQUIRE(WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0);
  REQUIRE(GetExitCodeProcess(process.get(), &exit_code));
  return exit_code;
}

}  // namespace test
