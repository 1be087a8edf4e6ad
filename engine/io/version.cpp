#include "engine/io/version.h"

#include "base/nt.h"

namespace engine {
namespace {

constexpr uint32_t kNt4Major = 4;
constexpr uint32_t kNt5Major = 5;

using GetVersionFunction = NTSTATUS NTAPI(RTL_OSVERSIONINFOEXW*);

// The system library is part of every process, so the address outlives this reference to it.
GetVersionFunction* FindRtlGetVersion() {
  UNICODE_STRING library_name;
  RtlInitUnicodeString(&library_name, L"ntdll.dll");
  HMODULE library = nullptr;
  if (!NT_SUCCESS(LdrLoadDll(nullptr, nullptr, &library_name, &library))) return nullptr;

  ANSI_STRING function_name;
  RtlInitAnsiString(&function_name, "RtlGetVersion");
  void* address = nullptr;
  const NTSTATUS status = LdrGetProcedureAddress(library, &function_name, 0, &address);
  LdrUnloadDll(library);
  return NT_SUCCESS(status) ? reinterpret_cast<GetVersionFunction*>(address) : nullptr;
}

struct Version {
  uint32_t major = kNt4Major;
  uint32_t minor = 0;
};

// Only the look-up is worth keeping: the call merely copies a few fields of the process block.
Version ReadVersion() {
  static GetVersionFunction* const get_version = FindRtlGetVersion();
  RTL_OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || !NT_SUCCESS(get_version(&info))) return {};
  return {info.dwMajorVersion, info.dwMinorVersion};
}

}  // namespace

uint32_t GetNtMajorVersion() { return ReadVersion().major; }

uint32_t GetNtMinorVersion() { return ReadVersion().minor; }

bool IsXpOrLater() {
  const Version version = ReadVersion();
  return version.major > kNt5Major || (version.major == kNt5Major && version.minor != 0);
}

bool IsVistaOrLater() { return GetNtMajorVersion() > kNt5Major; }

}  // namespace engine
