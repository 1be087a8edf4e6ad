#include "sdk/storage/native/system_object.h"

#include <array>
#include <utility>

#include "base/bytes.h"
#include "base/lock.h"
#include "base/pages.h"
#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/singleton.h"
#include "sdk/foundation/templates.h"
#include "sdk/storage/native/process_object.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

using storage::StorageError;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kSystemObject);

constexpr size_t kFirstHandleTableSize = 4096;

// What all system objects share. The version is zero while nobody uses it.
struct SystemState {
  base::CriticalSection lock;
  int use_count = 0;
  RTL_OSVERSIONINFOEXW version{};
  basement::CUString version_text;
  wchar_t system_drive = 0;
  DWORD system_process_id = 0;
  base::UniqueHandle system_process;
};

// Holds the lock for as long as it lives: `LockedState()->version` is a safe read.
class LockedState {
 public:
  SystemState* operator->() const { return &state_; }

 private:
  // Other singletons hold system objects.
  SystemState& state_ = basement::Singleton<SystemState, basement::Lifetime::kLast>::Instance();
  base::ScopedLock lock_{state_.lock};
};

using VersionNumber = std::pair<DWORD, DWORD>;

VersionNumber RunningVersion() {
  const LockedState state;
  return {state->version.dwMajorVersion, state->version.dwMinorVersion};
}

const wchar_t* ReleaseName(const CSystemObject& system) {
  if (system.IsVista()) return L"Windows Vista";
  if (system.IsServer2003OrLater()) return L"Windows 2003 Server";
  if (system.IsXPOrLater()) return L"Windows XP";
  if (system.Is2000OrLater()) return L"Windows 2000";
  return system.IsNT4OrLater() ? L"Windows NT" : L"";
}

void RequestPrivilege(ULONG privilege, const wchar_t* name) {
  if (!EnablePrivilege(privilege)) basement::TraceLine(base::Format(L"no %s privilege", name));
}

void OpenSystemProcess(const CSystemObject& system) {
  const LockedState state;
  state->system_process_id = 0;
  if (!CNativeProcessObject{}.FindProcessIdByName(L"System", &state->system_process_id)) return;

  if (!system.IsVista()) RequestPrivilege(SE_DEBUG_PRIVILEGE, L"SE_DEBUG_PRIVILEGE");
  RequestPrivilege(SE_BACKUP_PRIVILEGE, L"SE_BACKUP_PRIVILEGE");
  RequestPrivilege(SE_RESTORE_PRIVILEGE, L"SE_RESTORE_PRIVILEGE");

  OBJECT_ATTRIBUTES unnamed{};
  unnamed.Length = sizeof unnamed;
  CLIENT_ID id{ULongToHandle(state->system_process_id), nullptr};
  HANDLE process = nullptr;
  if (NT_SUCCESS(NtOpenProcess(&process, PROCESS_DUP_HANDLE, &unnamed, &id))) {
    state->system_process.reset(process);
  }
}

// The folder that Windows runs from names the system volume, whatever the environment of the
// process says. The variable is only a fallback.
wchar_t SystemRootLetter() {
  std::array<wchar_t, MAX_PATH> folder{};
  const UINT length = GetSystemWindowsDirectoryW(folder.data(), folder.size());
  if (length < 2 || length >= folder.size() || folder[1] != L':') return 0;
  return folder[0];
}

void ReadSystemDrive() {
  wchar_t letter = SystemRootLetter();
  if (letter == 0) {
    const basement::CUString drive = basement::GetEnvironmentString(L"SYSTEMDRIVE");
    if (!drive.IsEmpty()) letter = drive.view().front();
  }
  if (letter != 0) LockedState()->system_drive = letter;
}

NTSTATUS ReadHandleTable(size_t size, base::Pages* table, ULONG* needed) {
  *table = base::Pages{size};
  if (!*table) return STATUS_INSUFFICIENT_RESOURCES;
  return NtQuerySystemInformation(SystemHandleInformation, table->data(), size, needed);
}

}  // namespace

CNativeSystemObject::CNativeSystemObject() { Initialize(); }

CNativeSystemObject::~CNativeSystemObject() { Release(); }

void CNativeSystemObject::Initialize() {
  const LockedState state;
  const bool first = ++state->use_count == 1;
  // Which privileges are wanted depends on the version.
  if (first) GetOSVersionName();
  if (first || !state->system_process) OpenSystemProcess(*this);
  if (first || state->system_drive == 0) ReadSystemDrive();
}

void CNativeSystemObject::Release() {
  const LockedState state;
  if (state->use_count == 0 || --state->use_count > 0) return;
  state->system_process.reset();
  state->version = {};
}

void CNativeSystemObject::Reinitialize() {
  const LockedState state;
  const int use_count = std::exchange(state->use_count, 1);
  Release();
  Initialize();
  if (use_count == 0) Release();
  state->use_count = use_count;
}

bool CNativeSystemObject::IsNT4OrLater() const {
  return Is2000OrLater() || RunningVersion() == VersionNumber{4, 0};
}

bool CNativeSystemObject::Is2000OrLater() const { return RunningVersion() >= VersionNumber{5, 0}; }

bool CNativeSystemObject::IsXPOrLater() const { return RunningVersion() >= VersionNumber{5, 1}; }

bool CNativeSystemObject::IsServer2003OrLater() const {
  return RunningVersion() >= VersionNumber{5, 2};
}

bool CNativeSystemObject::IsVista() const {
  const auto [major, minor] = RunningVersion();
  return major >= 6 && minor == 0;
}

bool CNativeSystemObject::IsServer2008() const {
  const LockedState state;
  return IsVista() && state->version.wProductType != VER_NT_WORKSTATION;
}

bool CNativeSystemObject::IsWow64() const { return CNativeProcessObject{}.IsWow64(); }

bool CNativeSystemObject::QueryHandleTable(HandleTable* table) const {
  if (table == nullptr) {
    kErrors.InvalidParameter();
    return false;
  }
  table->clear();
  base::Pages reply;
  ULONG needed = 0;
  NTSTATUS status = ReadHandleTable(kFirstHandleTableSize, &reply, &needed);
  if (status == STATUS_INFO_LENGTH_MISMATCH && needed != 0) {
    status = ReadHandleTable(2 * needed, &reply, &needed);
  }
  if (!NT_SUCCESS(status)) {
    kErrors.Fail(status, reply ? StorageError::kSystemCallFailed : StorageError::kOutOfMemory);
    return false;
  }

  base::ByteReader reader{reply.bytes()};
  for (auto left = reader.Read<ULONG>();
       left > 0 && reader.remaining() >= sizeof(SYSTEM_HANDLE_ENTRY); --left) {
    table->push_back(reader.Read<SYSTEM_HANDLE_ENTRY>());
  }
  return true;
}

bool CNativeSystemObject::ConvertSecurityDescriptor(SECURITY_ATTRIBUTES* attributes,
                                                    const wchar_t* text) const {
  if (attributes == nullptr || text == nullptr) return false;
  constexpr DWORD kRevision = 1;
  const base::UniqueModule module{LoadLibraryW(L"Advapi32.DLL")};
  const auto convert = base::FindFunction<BOOL WINAPI(LPCWSTR, DWORD, void**, ULONG*)>(
      module.get(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  return convert != nullptr && convert(text, kRevision, &attributes->lpSecurityDescriptor, nullptr);
}

NTSTATUS CNativeSystemObject::GetOSVersionName() {
  const LockedState state;
  RTL_OSVERSIONINFOEXW& version = state->version;
  version = {};
  const auto get_version = base::FindFunction<NTSTATUS NTAPI(RTL_OSVERSIONINFOEXW*)>(
      GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  if (get_version == nullptr) return kErrors.SystemCall(STATUS_PROCEDURE_NOT_FOUND);
  if (state->use_count == 0) return kErrors.NotOpen();

  version.dwOSVersionInfoSize = sizeof version;
  RETURN_IF_FAILED(kErrors.Check(get_version(&version)));
  state->version_text =
      base::Format(L"%s service pack %u.%u build %lu", ReleaseName(*this),
                   version.wServicePackMajor, version.wServicePackMinor, version.dwBuildNumber);
  return STATUS_SUCCESS;
}

basement::CUString OSVersionText() { return LockedState()->version_text; }

wchar_t SystemDriveLetter() { return LockedState()->system_drive; }

DWORD SystemProcessId() { return LockedState()->system_process_id; }

HANDLE SystemProcessHandle() { return LockedState()->system_process.get(); }

bool EnablePrivilege(ULONG privilege) {
  BOOLEAN was_enabled = FALSE;
  return NT_SUCCESS(RtlAdjustPrivilege(privilege, TRUE, FALSE, &was_enabled)) || was_enabled;
}

}  // namespace windows_system
