#include "src/dll/boot/total_erase.h"

#include <algorithm>

#include "base/handle.h"
#include "base/scope_exit.h"
#include "src/dll/boot/boot_execute.h"
#include "src/dll/boot/command_line.h"
#include "src/dll/log/library_log.h"
#include "src/dll/system/paths.h"

namespace {

bool Check(bool succeeded, const wchar_t* step) {
  if (!succeeded) Log(kLogError, L"\t%s fehlgeschlagen!", step);
  return succeeded;
}

bool Read(BootExecuteList& list) {
  return Check(ReadBootExecuteList(list), L"ReadBootExecuteList");
}

bool Write(const BootExecuteList& list) {
  return Check(WriteBootExecuteList(list), L"WriteBootExecuteList");
}

// Writing the list is what arms, so it comes last.
bool Arm(BootExecuteList& list, const std::wstring& line) {
  Log(kLogAudit, L"\tEntry='%s'", line.c_str());
  InsertBootExecuteEntry(list, line);
  return Check(CopyFilesToSystem32Dir(), L"CopyFilesToSystem32Dir") && Write(list);
}

// 64-bit Windows shows a 32-bit program another folder in place of the system folder, and the
// session manager does not look there.
BOOL CopyUnredirected(const std::wstring& source, const std::wstring& target) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto disable =
      base::FindFunction<BOOL WINAPI(void**)>(kernel, "Wow64DisableWow64FsRedirection");
  const auto revert =
      base::FindFunction<BOOL WINAPI(void*)>(kernel, "Wow64RevertWow64FsRedirection");
  void* before = nullptr;
  const bool disabled = disable && revert && disable(&before);
  const base::ScopeExit restore{[&] {
    const DWORD error = GetLastError();
    if (disabled) revert(before);
    SetLastError(error);
  }};
  SetLastError(ERROR_SUCCESS);
  return CopyFileW(source.c_str(), target.c_str(), /*bFailIfExists=*/FALSE);
}

bool CopyToSystemFolder(const wchar_t* name) {
  const std::wstring source = GetHostFolder() + L'\\' + name;
  const std::wstring target = GetSystemFolder() + L'\\' + name;
  const BOOL copied = CopyUnredirected(source, target);
  Log(kLogAudit, L"\tCopyFile: '%s', '%s'; (b=%d, @err=0x%08X)", source.c_str(), target.c_str(),
      copied, GetLastError());
  return copied != FALSE;
}

bool IsDriveLetterAndColon(std::wstring_view volume) {
  if (volume.size() != 2 || volume[1] != L':') return false;
  return (volume[0] >= L'A' && volume[0] <= L'Z') || (volume[0] >= L'a' && volume[0] <= L'z');
}

}  // namespace

bool CTotalErase::NukeActivate(uint32_t method, bool deactivate, bool test) {
  const LogScope scope{L"CTotalErase::NukeActivate", LogScope::kPlain};
  BootExecuteList list;
  if (!Read(list)) return false;

  const bool was_armed = std::erase_if(list, IsAllDisksCommandLine) > 0;
  if (test) return was_armed;
  if (deactivate) return was_armed && Write(list);
  return Arm(list, AllDisksCommandLine(method));
}

bool CTotalErase::Insert(const std::wstring& line) {
  const LogScope scope{L"CTotalErase::Insert", LogScope::kPlain};
  BootExecuteList list;
  return Read(list) && Arm(list, line);
}

bool ScheduleVolumeErase(const BootEraseRecord& record, std::wstring_view volume) {
  if (!IsDriveLetterAndColon(volume)) return false;
  return CTotalErase::Insert(BuildNativeCommandLine({
      .volume = std::wstring{volume},
      .method = record.method,
      .reboot = record.reboot != 0,
      .simulate = record.simulate != 0,
      .log_path = {record.log_path, std::ranges::find(record.log_path, L'\0')},
  }));
}

bool CopyFilesToSystem32Dir() {
  if (GetHostFolder().empty() || GetSystemFolder().empty()) return false;
  bool all_copied = true;
  for (const wchar_t* name : {+kNativeProgram, L"KVQXCLRS.DLL", L"KVTMAPI.DLL"}) {
    if (!CopyToSystemFolder(name)) all_copied = false;
  }
  return all_copied;
}
