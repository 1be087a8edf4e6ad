#include "src/dll/boot/total_erase.h"
#include "tests/dll/scratch.h"
#include "tests/machine/machine.h"
#include "tests/machine/next_boot.h"

using machine::NextBoot;

namespace {

const std::wstring kCheckDisk = L"autocheck autochk *|";

std::wstring AllDisks(const wchar_t* method) {
  return base::Format(L"KVQXCMDN.EXE /NUKE /DISK ALL /%s /VERBOSE /POWEROFF /Y|", method);
}

struct Computer {
  // Loads the DLL, calls it and unloads it.
  int TotalErase(uint32_t method, bool reboot = false) {
    const base::UniqueModule library{LoadLibraryW(L"kvqxurm.dll")};
    const auto arm = base::FindFunction<decltype(::TotalErase)>(library.get(), "TotalErase");
    REQUIRE((arm != nullptr));
    CHECK(arm(nullptr) == 0);
    const BootEraseRecord record{0, 0, reboot, {}, method};
    const int result = arm(&record);
    CHECK(boot.shutdowns.empty());
    return result;
  }

  machine::Machine pc;
  NextBoot& boot = pc.Equipment<NextBoot>();
};

}  // namespace

TEST_CASE_FIXTURE(Computer, "each method arms its own line, in place of the one before") {
  NextBoot::SetBootExecute(kCheckDisk + L"|");
  const wchar_t* const switches[] = {L"LOWSECURITY",    L"HIGHSECURITY",   L"HIGHESTSECURITY",
                                     L"MEDIUMSECURITY", L"LOWESTSECURITY", L"LOWESTSECURITY",
                                     L"ZEROIZE",        L"LOWESTSECURITY"};
  for (uint32_t method = 0; method < std::size(switches); ++method) {
    CHECK(TotalErase(method) == 1);
    CHECK(NextBoot::BootExecute() == AllDisks(switches[method]) + kCheckDisk + L"|");
  }
  CHECK(boot.HasFiles());
  CHECK(boot.shutdowns.empty());
}

TEST_CASE_FIXTURE(Computer, "the line goes before the last anchor, or else in front") {
  const std::wstring line = AllDisks(L"ZEROIZE");
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"(missing)", line + L"|"},
      {L"|", line + L"|"},
      {L"a|b||", line + L"a|b||"},
      {kCheckDisk + L"a|kvsecunda x|b||", kCheckDisk + L"a|" + line + L"kvsecunda x|b||"},
      {L"a|KVPRIMA", L"a|" + line + L"KVPRIMA||"},
  };
  for (const auto& [before, after] : cases) {
    if (before != L"(missing)") NextBoot::SetBootExecute(before);
    CHECK(TotalErase(KVQX_METHOD_ZEROS) == 1);
    CHECK(NextBoot::BootExecute() == after);
  }
}

TEST_CASE_FIXTURE(Computer, "the reboot comes when the library is unloaded") {
  CHECK(TotalErase(KVQX_METHOD_ZEROS, /*reboot=*/true) == 1);
  CHECK(boot.shutdowns == std::vector<NextBoot::Shutdown>{{6, 0x80040001}});
}

TEST_CASE_FIXTURE(Computer, "on 64-bit Windows the files go to the real system folder") {
  bool redirected = true;
  const machine::Hook hooks[] = {
      machine::Intercept<BOOL WINAPI(void**)>(L"kernel32.dll", "Wow64DisableWow64FsRedirection",
                                              [&](auto...) -> BOOL {
                                                redirected = false;
                                                return TRUE;
                                              }),
      machine::Intercept<BOOL WINAPI(void*)>(L"kernel32.dll", "Wow64RevertWow64FsRedirection",
                                             [&](auto...) -> BOOL { return redirected = true; }),
      machine::Intercept<decltype(CopyFileW)>(L"kernel32.dll", "CopyFileW",
                                              [&](auto original, auto... arguments) -> BOOL {
                                                return redirected || original(arguments...);
                                              })};
  CHECK(TotalErase(KVQX_METHOD_ZEROS) == 1);
  CHECK(boot.HasFiles());
  CHECK(redirected);
}

TEST_CASE_FIXTURE(Computer, "a failure arms nothing and reboots nothing") {
  NextBoot::SetBootExecute(kCheckDisk + L"|");
  machine::Hook hook;
  SUBCASE("a file is missing") { REQUIRE(DeleteFileW(NextBoot::kFiles[1])); }
  SUBCASE("the value is no text") { NextBoot::SetBootExecute(kCheckDisk + L"|", REG_BINARY); }
  SUBCASE("the value cannot be read") {
    hook = machine::Intercept<decltype(RegQueryValueExW)>(
        L"advapi32.dll", "RegQueryValueExW", [](auto...) -> LSTATUS { return ERROR_CANTREAD; });
  }
  SUBCASE("the value cannot be written") {
    hook = machine::Intercept<decltype(RegSetValueExW)>(
        L"advapi32.dll", "RegSetValueExW", [](auto...) -> LSTATUS { return ERROR_CANTWRITE; });
  }
  CHECK(TotalErase(KVQX_METHOD_ZEROS, /*reboot=*/true) == 0);
  hook = {};
  CHECK(NextBoot::BootExecute() == kCheckDisk + L"|");
  CHECK(boot.shutdowns.empty());
}

TEST_CASE_FIXTURE(Computer, "an armed erase can be found and disarmed") {
  const std::wstring armed = AllDisks(L"ZEROIZE") + AllDisks(L"LOWSECURITY") + kCheckDisk + L"|";
  NextBoot::SetBootExecute(armed);
  CHECK(CTotalErase::NukeActivate(0, /*deactivate=*/false, /*test=*/true));
  CHECK(NextBoot::BootExecute() == armed);
  CHECK(CTotalErase::NukeActivate(0, /*deactivate=*/true, /*test=*/false));
  CHECK_FALSE(CTotalErase::NukeActivate(0, /*deactivate=*/true, /*test=*/false));
  CHECK(NextBoot::BootExecute() == kCheckDisk + L"|");
}

TEST_CASE_FIXTURE(Computer, "a volume's line is added to earlier ones, and needs a letter") {
  for (const std::wstring& volume : {std::wstring{L":"}, {L'\0', L':'}, {L"C: /NUKE"}}) {
    CHECK_FALSE(ScheduleVolumeErase({}, volume));
  }
  CHECK(ScheduleVolumeErase({1, 0, 0, L"D:\\log", 5}, L"C:"));
  CHECK(ScheduleVolumeErase({0, 0, 1, L"", KVQX_METHOD_GUTMANN}, L"D:"));
  CHECK(NextBoot::BootExecute() ==
        L"KVQXCMDN.EXE /VOLUME D: /HIGHESTSECURITY /VERBOSE /REBOOT /Y|"
        L"KVQXCMDN.EXE /VOLUME C: /VERBOSE /Y /SIM /LOG D:\\log||");
  CHECK(boot.HasFiles());
}
