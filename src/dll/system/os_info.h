// The processor and the version of Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/nt.h"

int GetProcessorCount();

// One of PROCESSOR_ARCHITECTURE_*: the machine's own, whatever this process is emulated as.
WORD GetNativeProcessorArchitecture();
bool IsWindows64Bit();
bool IsX86Architecture();

// dwOSVersionInfoSize tells whether the system gave the extended form; if not, the rest is zero.
std::optional<OSVERSIONINFOEXW> GetOsVersion();

// 0 when the system does not tell.
DWORD GetOsMajorVersion();
DWORD GetOsMinorVersion();

// The major version of Vista and Server 2008.
inline constexpr DWORD kVistaMajorVersion = 6;

// The system's own check of these five fields, under a mask from VerSetConditionMask.
bool VerifyOsVersion(DWORD major, DWORD minor, WORD service_pack_major, WORD service_pack_minor,
                     BYTE product_type, uint64_t condition_mask);

bool IsServer2008OrLater();

struct OsInfo {
  enum Flag : uint32_t {
    kWin32s = 0x1,
    kWindows9x = 0x4,
    kWindowsNt = 0x11,
    kNt4OrOlder = 0x4000,
    kWindows2000 = 0x8000,
    kWindowsXp = 0x40000,
    kWindows2003 = 0x80000,
    kWindowsVista = 0x100000,
  };

  uint32_t flags = 0;
  std::wstring long_name;
  std::wstring product_name;
  std::wstring version;
  std::wstring build;
  std::wstring other;
  std::wstring service_pack;
};

// S_OK, or E_FAIL when the version cannot be read.
HRESULT GetOsInfo(OsInfo& info, OSVERSIONINFOEXW* version = nullptr);
