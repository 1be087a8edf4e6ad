#include "src/dll/system/os_info.h"

#include "base/handle.h"
#include "base/text.h"
#include "src/dll/system/registry.h"

namespace {

struct Product {
  uint32_t flags;
  const wchar_t* name;
};

struct NtRelease {
  DWORD major;
  DWORD minor;
  Product product;
};

constexpr NtRelease kNtReleases[] = {
    {5, 0, {OsInfo::kWindowsNt | OsInfo::kWindows2000, L"Microsoft Windows 2000"}},
    {5, 1, {OsInfo::kWindowsNt | OsInfo::kWindowsXp, L"Microsoft Windows XP"}},
    {5, 2, {OsInfo::kWindowsNt | OsInfo::kWindows2003, L"Microsoft Windows 2003"}},
    {6, 0, {OsInfo::kWindowsNt | OsInfo::kWindowsVista, L"Microsoft Windows Vista"}},
};

Product NtProduct(DWORD major, DWORD minor) {
  if (major <= 4) return {OsInfo::kWindowsNt | OsInfo::kNt4OrOlder, L"Microsoft Windows NT"};
  for (const NtRelease& release : kNtReleases) {
    if (release.major == major && release.minor == minor) return release.product;
  }
  return {OsInfo::kWindowsNt, L"Microsoft Windows"};
}

Product ProductOf(const OSVERSIONINFOEXW& version) {
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      return {OsInfo::kWin32s, L"Microsoft Windows 32"};
    case VER_PLATFORM_WIN32_WINDOWS:
      return {OsInfo::kWindows9x, major > 4 || (major == 4 && minor > 0) ? L"Microsoft Windows 98"
                                                                         : L"Microsoft Windows 95"};
    case VER_PLATFORM_WIN32_NT:
      return NtProduct(major, minor);
    default:
      return {0, L""};
  }
}

BYTE ProductTypeFromRegistry() {
  const std::wstring type =
      RegReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                    L"ProductType")
          .value_or(L"");
  if (base::EqualsIgnoreCase(type, L"WINNT")) return VER_NT_WORKSTATION;
  return base::EqualsIgnoreCase(type, L"SERVERNT") ? VER_NT_SERVER : 0;
}

const wchar_t* EditionOf(const OSVERSIONINFOEXW& version) {
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return L"";
  const bool extended = version.dwOSVersionInfoSize == sizeof version;
  const BYTE type = extended ? version.wProductType : ProductTypeFromRegistry();
  if (type == VER_NT_WORKSTATION) return L" Workstation";
  return type == VER_NT_SERVER ? L" Server" : L"";
}

SYSTEM_INFO AskSystem(void(WINAPI* ask)(SYSTEM_INFO*)) {
  SYSTEM_INFO info{};
  ask(&info);
  return info;
}

}  // namespace

int GetProcessorCount() {
  static const int count = AskSystem(GetSystemInfo).dwNumberOfProcessors;
  return count;
}

WORD GetNativeProcessorArchitecture() {
  static const auto native = base::FindFunction<decltype(GetSystemInfo)>(
      GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
  return AskSystem(native ? native : GetSystemInfo).wProcessorArchitecture;
}

bool IsWindows64Bit() {
  switch (GetNativeProcessorArchitecture()) {
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_ALPHA64:
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA32_ON_WIN64:
      return true;
    default:
      return false;
  }
}

bool IsX86Architecture() {
  return GetNativeProcessorArchitecture() == PROCESSOR_ARCHITECTURE_INTEL;
}

std::optional<OSVERSIONINFOEXW> GetOsVersion() {
  for (const DWORD size : {sizeof(OSVERSIONINFOEXW), sizeof(OSVERSIONINFOW)}) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = size;
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return version;
  }
  return std::nullopt;
}

DWORD GetOsMajorVersion() { return GetOsVersion().value_or(OSVERSIONINFOEXW{}).dwMajorVersion; }
DWORD GetOsMinorVersion() { return GetOsVersion().value_or(OSVERSIONINFOEXW{}).dwMinorVersion; }

bool VerifyOsVersion(DWORD major, DWORD minor, WORD service_pack_major, WORD service_pack_minor,
                     BYTE product_type, uint64_t condition_mask) {
  constexpr DWORD kFields = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR |
                            VER_SERVICEPACKMINOR | VER_PRODUCT_TYPE;
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  version.wServicePackMajor = service_pack_major;
  version.wServicePackMinor = service_pack_minor;
  version.wProductType = product_type;
  return VerifyVersionInfoW(&version, kFields, condition_mask) != FALSE;
}

// A domain controller is a server too: every product type but the workstation's counts.
bool IsServer2008OrLater() {
  uint64_t conditions = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_GREATER);
  for (const DWORD field :
       {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR}) {
    conditions = VerSetConditionMask(conditions, field, VER_GREATER_EQUAL);
  }
  return VerifyOsVersion(kVistaMajorVersion, 0, 0, 0, VER_NT_WORKSTATION, conditions);
}

HRESULT GetOsInfo(OsInfo& info, OSVERSIONINFOEXW* version) {
  info = {};
  const std::optional<OSVERSIONINFOEXW> os = GetOsVersion();
  if (!os) return E_FAIL;
  if (version != nullptr) *version = *os;

  const Product product = ProductOf(*os);
  info.flags = product.flags;
  info.product_name = std::wstring{product.name} + EditionOf(*os);
  info.version =
      base::Format(L"%d.%d (%d)", os->dwMajorVersion, os->dwMinorVersion, os->dwBuildNumber);
  info.service_pack = os->szCSDVersion;
  info.long_name = info.product_name + L' ' + info.version;
  return S_OK;
}
