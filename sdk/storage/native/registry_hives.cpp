// Loading, saving and unloading hives.
#include <vector>

#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/debug_trace.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/registry_access.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

using basement::CUString;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kRegistry);

constexpr int kLastBackupNumber = 999;

LONG Reported(LONG error, const wchar_t* call, HKEY root, const CUString& name,
              int line = __builtin_LINE()) {
  if (error == ERROR_SUCCESS) return error;
  basement::DebugTrace(L"%s(%d) '%s' (%d)\r\n", call, root, name.c_str(), error);
  return kErrors.SystemCall(error, line);
}

// Who may read and change the hive's file. Empty, with the error, when that cannot be read.
std::vector<BYTE> ProtectionOf(const CUString& file, LONG* error) {
  constexpr SECURITY_INFORMATION kWhat = DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(file.c_str(), kWhat, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size);
  *error = size != 0 && GetFileSecurityW(file.c_str(), kWhat, descriptor.data(), size, &size)
               ? ERROR_SUCCESS
               : GetLastError();
  if (*error != ERROR_SUCCESS) descriptor.clear();
  return descriptor;
}

// The copy gets the protection of the file that it will replace, not that of the folder. The save
// fails when something has the copy's name already, so nobody can have planted a file or a link
// there to get at the hive's content.
LONG Save(HKEY root, const CUString& key_name, const CUString& file, const CUString& copy) {
  base::UniqueKey key;
  LONG error = ERROR_SUCCESS;
  std::vector<BYTE> protection = ProtectionOf(file, &error);
  if (error == ERROR_SUCCESS) {
    error = RegOpenKeyExW(root, key_name.c_str(), 0, MAXIMUM_ALLOWED, key.put());
  }
  if (error == ERROR_SUCCESS) {
    RegFlushKey(key.get());
    SECURITY_ATTRIBUTES security{sizeof security, protection.data(), FALSE};
    error = RegSaveKeyW(key.get(), copy.c_str(), &security);
  }
  return Reported(error, L"RegSaveKey", root, copy);
}

LONG Unload(HKEY root, const CUString& key_name) {
  return Reported(RegUnLoadKeyW(root, key_name.c_str()), L"RegUnLoadKey", root, key_name);
}

// Never replaces a file.
LONG Rename(const CUString& from, const CUString& to) {
  if (MoveFileW(from.c_str(), to.c_str())) return ERROR_SUCCESS;
  const LONG error = GetLastError();
  basement::DebugTrace(L"rename from '%s' zu '%s' failed (%d)\r\n", from.c_str(), to.c_str(),
                       error);
  return kErrors.SystemCall(error);
}

CUString BackupName(const CUString& file) {
  CUString name = file + L".sav";
  for (int number = 1; number <= kLastBackupNumber && PathExists(name, true); ++number) {
    name = base::Format(L"%s.sav%d", file.c_str(), number);
  }
  return name;
}

LONG Exchange(const CUString& file, const CUString& fresh) {
  const CUString backup = BackupName(file);
  if (const LONG error = Rename(file, backup); error != ERROR_SUCCESS) return error;
  const LONG error = Rename(fresh, file);
  if (error != ERROR_SUCCESS) Rename(backup, file);
  return error;
}

LONG SaveUnloadAndExchange(HKEY root, const CUString& key_name, const CUString& file) {
  const CUString fresh = file + L"_tmp.sav";
  const LONG saved = Save(root, key_name, file, fresh);
  LONG error = Unload(root, key_name);
  // Whatever has that name now is not this hive, and must not take its place.
  if (saved != ERROR_SUCCESS) return saved;
  if (error == ERROR_SUCCESS) error = Exchange(file, fresh);
  // A copy that is left lying about would make every later save fail.
  if (error != ERROR_SUCCESS && PathExists(file, true)) DeleteFileW(fresh.c_str());
  return error;
}

}  // namespace

LONG CRegistryAccess::LoadHive(HKEY root, const Path& key_name, const CUString& file) {
  const base::ScopedLock lock{lock_};
  return RegLoadKeyW(root, key_name.c_str(), file.c_str());
}

LONG CRegistryAccess::SaveAndUnloadHive(HKEY root, const Path& key_name, const CUString& file) {
  const base::ScopedLock lock{lock_};
  CloseKey();  // An open key keeps its hive loaded.
  const LONG error =
      file.IsEmpty() ? Unload(root, key_name) : SaveUnloadAndExchange(root, key_name, file);
  if (error != ERROR_SUCCESS) {
    basement::PostText(storage::StorageMessage::kHiveNotSaved, key_name + L"@" + file);
  }
  return error;
}

}  // namespace windows_system
