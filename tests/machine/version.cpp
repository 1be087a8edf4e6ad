/*
 * Decides which Windows release the machine claims to be and makes the version calls and the
 * registry agree with it. A Version is filled from the table of releases, and VersionReports hooks
 * the calls that tell it. An environment variable carries the choice to a child process, which is
 * how PassesAs runs tests again under another release.
 */
#include "tests/machine/version.h"

#include <algorithm>
#include <tuple>

#include "base/scope_exit.h"
#include "tests/machine/machine.h"
#include "tests/support/process.h"

namespace machine {
namespace {

constexpr wchar_t kVariable[] = L"TEST_MACHINE_WINDOWS";

struct Release {
  DWORD major;
  DWORD minor;
  DWORD build;
  WORD service_pack;
};

// In the order of `Windows`.
constexpr Release kReleases[] = {
    {4, 0, 1381, 6}, {5, 0, 2195, 4}, {5, 1, 2600, 3}, {5, 2, 3790, 2}, {6, 0, 6002, 2}};

std::optional<Windows> Inherited() {
  wchar_t digit[2]{};
  // Success returns the length without the terminator, so 1 means exactly one digit. An unset
  // variable gives 0 and "12" gives 3, the room needed; both count as not inherited.
  if (GetEnvironmentVariableW(kVariable, digit, std::size(digit)) != 1) return std::nullopt;
  return static_cast<Windows>(digit[0] - L'0');
}

template <typename Extended, typename Basic>
BOOL Describe(const Version& version, Basic* info) {
  const bool extended = info->dwOSVersionInfoSize == sizeof(Extended);
  // The caller picks the record by the size it sets. The extended one is refused if this version
  // lacks it, and any size other than the two is refused too.
  if (extended ? !version.has_extended_record : info->dwOSVersionInfoSize != sizeof(Basic)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // Clearing the whole array first also terminates the text copied below, and leaves it empty
  // without a service pack.
  std::ranges::fill(info->szCSDVersion, 0);
  if (version.service_pack != 0) {
    std::ranges::copy("Service Pack " + std::to_string(version.service_pack), info->szCSDVersion);
  }
  if (extended) {
    // The extended record starts with the same fields as the basic one, and the size check has
    // shown that the caller's memory holds it.
    auto* more = reinterpret_cast<Extended*>(info);
    more->wServicePackMajor = version.service_pack;
    more->wServicePackMinor = 0;
    more->wSuiteMask = version.suite_mask;
    more->wProductType = version.product_type;
    more->wReserved = 0;
  }
  return TRUE;
}

const wchar_t* ProductTypeText(BYTE product_type) {
  if (product_type == VER_NT_WORKSTATION) return L"WinNT";
  return product_type == VER_NT_SERVER ? L"ServerNT" : L"LanmanNT";
}

}  // namespace

Version::Version(Windows windows) {
  const Release& release = kReleases[static_cast<int>(windows)];
  major = release.major;
  minor = release.minor;
  build = release.build;
  service_pack = release.service_pack;
  product_type = windows == Windows::kServer2003 ? VER_NT_SERVER : VER_NT_WORKSTATION;
}

bool Version::AtLeast(Windows windows) const {
  const Version other{windows};
  // Build and service pack do not count. Version 5.2 is at least 5.1, and 5.0 is not.
  return std::tie(major, minor) >= std::tie(other.major, other.minor);
}

Windows WindowsOfThisRun() { return Inherited().value_or(Windows::kVista); }

bool PassesAs(Windows windows, std::wstring_view test_cases) {
  // In the child the variable is set, so the call returns at once and the rest of the test runs
  // there; otherwise each child would start another.
  if (Inherited()) return true;
  SetEnvironmentVariableW(kVariable, std::to_wstring(static_cast<int>(windows)).c_str());
  // Without this, later calls in this process would find the variable and pass without running
  // anything.
  const base::ScopeExit forget{[] { SetEnvironmentVariableW(kVariable, nullptr); }};
  return test::RunInNewProcess(test_cases) == 0;
}

// VerifyVersionInfo needs no hook: Wine builds it on GetVersionExW.
VersionReports::VersionReports(Machine& pc) {
  // The hooks each hold a copy, so they go on reporting the version the machine had at this point.
  const Version version = pc.version();
  hooks_ = {
      Intercept<NTSTATUS WINAPI(OSVERSIONINFOW*)>(L"ntdll.dll", "RtlGetVersion",
                                                  [version](auto, OSVERSIONINFOW* info) {
                                                    return Describe<OSVERSIONINFOEXW>(version, info)
                                                               ? STATUS_SUCCESS
                                                               : STATUS_INVALID_PARAMETER;
                                                  }),
      Intercept<decltype(GetVersionExW)>(
          L"kernelbase.dll", "GetVersionExW",
          [version](auto, auto* info) { return Describe<OSVERSIONINFOEXW>(version, info); }),
      Intercept<decltype(GetVersionExA)>(
          L"kernelbase.dll", "GetVersionExA",
          [version](auto, auto* info) { return Describe<OSVERSIONINFOEXA>(version, info); }),
      Intercept<decltype(GetVersion)>(L"kernelbase.dll", "GetVersion", [version](auto) -> DWORD {
        // The major version is in the lowest byte, the minor one in the next and the build in the
        // upper word: 5.1.2600 gives 0x0A280105.
        return MAKELONG(MAKEWORD(version.major, version.minor), version.build);
      })};
  // Programs may read the product type from the registry instead, so it has to match what the
  // hooks report.
  SetMachineValue(L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", L"ProductType",
                  ProductTypeText(version.product_type));
}

}  // namespace machine
