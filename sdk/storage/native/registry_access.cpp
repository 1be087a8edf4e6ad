#include "sdk/storage/native/registry_access.h"

#include <algorithm>

#include "base/text.h"
#include "sdk/foundation/debug_trace.h"
#include "sdk/storage/native/key_contents.h"
#include "sdk/storage/native/process_object.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/system_object.h"

namespace windows_system {
namespace {

using basement::CUString;
using storage::StorageError;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kRegistry);

constexpr REGSAM kWriteAccess = KEY_READ | KEY_WRITE;

NTSTATUS StatusOf(LONG error) {
  return error == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS NoOpenKey(int line = __builtin_LINE()) {
  return kErrors.Unsuccessful(StorageError::kNotAvailable, line);
}

template <typename Item>
NTSTATUS List(LONG (*read)(HKEY, std::vector<Item>*), HKEY key, std::vector<Item>* items) {
  if (items == nullptr) return kErrors.InvalidParameter();
  if (const LONG error = read(key, items); error != ERROR_SUCCESS) {
    kErrors.SystemCall(error);
    return STATUS_UNSUCCESSFUL;
  }
  return items->empty() ? STATUS_NO_MORE_ENTRIES : STATUS_SUCCESS;
}

NTSTATUS Write(HKEY key, const CRegistryValue& value) {
  const LONG error = WriteKeyValue(key, value);
  if (error != ERROR_SUCCESS) {
    basement::DebugTrace(L"RegSetValueEx() %d GetLastError() %d\r\n", error, GetLastError());
  }
  return StatusOf(error);
}

// Whether `inner` is the key `outer` or lies below it.
bool LiesWithin(const CUString& inner, const CUString& outer) {
  const auto inner_names = base::Split(base::ToUpper(inner), L'\\');
  const auto outer_names = base::Split(base::ToUpper(outer), L'\\');
  return std::ranges::mismatch(outer_names, inner_names).in1 == outer_names.end();
}

}  // namespace

CRegistryAccess::CRegistryAccess() : wow64_(CNativeProcessObject{}.IsWow64()) {
  EnablePrivilege(SE_BACKUP_PRIVILEGE);
  EnablePrivilege(SE_RESTORE_PRIVILEGE);
}

CRegistryAccess::~CRegistryAccess() { CloseKey(); }

NTSTATUS CRegistryAccess::EnumerateValues(HKEY root, const Path& path,
                                          std::vector<CRegistryValue>* values,
                                          bool take_ownership) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(OpenKey(root, KEY_READ, path, take_ownership));
  return List(ReadKeyValues, key_.get(), values);
}

NTSTATUS CRegistryAccess::EnumerateOpenKeyValues(std::vector<CRegistryValue>* values) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(Reopen(KEY_READ));
  return List(ReadKeyValues, key_.get(), values);
}

NTSTATUS CRegistryAccess::EnumerateSubkeys(HKEY root, const Path& path,
                                           std::vector<CUString>* names, bool take_ownership) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(OpenKey(root, KEY_READ, path, take_ownership));
  return List(ReadSubkeyNames, key_.get(), names);
}

NTSTATUS CRegistryAccess::EnumerateOpenKeySubkeys(std::vector<CUString>* names) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(Reopen(KEY_READ));
  return List(ReadSubkeyNames, key_.get(), names);
}

NTSTATUS CRegistryAccess::ReadValue(CRegistryValue* value) {
  if (value == nullptr) return kErrors.InvalidParameter();
  std::vector<CRegistryValue> values;
  const NTSTATUS status = EnumerateOpenKeyValues(&values);
  if (status != STATUS_NO_MORE_ENTRIES) RETURN_IF_FAILED(status);
  const auto found = std::ranges::find_if(values, [&](const CRegistryValue& candidate) {
    return base::EqualsIgnoreCase(candidate.name(), value->name());
  });
  if (found == values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  value->Assign(*found);
  return STATUS_SUCCESS;
}

NTSTATUS CRegistryAccess::WriteValue(HKEY root, const Path& path, const CRegistryValue& value,
                                     bool take_ownership) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(OpenKey(root, kWriteAccess, path, take_ownership));
  return Write(key_.get(), value);
}

NTSTATUS CRegistryAccess::WriteOpenKeyValue(const CRegistryValue& value) {
  const base::ScopedLock lock{lock_};
  RETURN_IF_FAILED(Reopen(kWriteAccess));
  return Write(key_.get(), value);
}

NTSTATUS CRegistryAccess::OpenKey(HKEY root, REGSAM access, const Path& path, bool take_ownership) {
  const base::ScopedLock lock{lock_};
  // A plainly opened key has every right that the caller can get.
  if (Holds(root, path) && access_ == 0) return STATUS_SUCCESS;
  CloseKey();

  access = WithView(access);
  base::UniqueKey key;
  LONG error = RegOpenKeyExW(root, path.c_str(), 0, access, key.put());
  if (error == ERROR_ACCESS_DENIED && take_ownership) {
    RETURN_IF_FAILED(administrators_.Build());
    replaced_dacl_.Replace(root, path.c_str(), access & KEY_WOW64_RES, administrators_.get());
    error = RegOpenKeyExW(root, path.c_str(), 0, access, key.put());
    if (error != ERROR_SUCCESS) replaced_dacl_.Restore();
  }
  if (error == ERROR_SUCCESS) Hold(std::move(key), root, path, access);
  return StatusOf(error);
}

NTSTATUS CRegistryAccess::OpenKeyPlain(HKEY root, const Path& path) {
  const base::ScopedLock lock{lock_};
  if (Holds(root, path)) return STATUS_SUCCESS;
  CloseKey();
  // What RegOpenKey asks for; but for an empty path that would hand out the caller's root itself.
  base::UniqueKey key;
  RETURN_IF_FAILED(StatusOf(RegOpenKeyExW(root, path.c_str(), 0, MAXIMUM_ALLOWED, key.put())));
  Hold(std::move(key), root, path, 0);
  return STATUS_SUCCESS;
}

NTSTATUS CRegistryAccess::CreateKey(HKEY root, const Path& path, bool take_ownership) {
  const base::ScopedLock lock{lock_};
  const size_t backslash = path.view().rfind(L'\\');
  if (backslash == std::wstring_view::npos) return kErrors.SystemCall(STATUS_OBJECT_PATH_NOT_FOUND);
  RETURN_IF_FAILED(OpenKey(root, kWriteAccess, path.view().substr(0, backslash), take_ownership));

  const REGSAM access = WithView(KEY_ALL_ACCESS);
  base::UniqueKey key;
  const auto create = [&](HKEY parent, const wchar_t* name) {
    return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           key.put(), nullptr);
  };
  LONG error = create(key_.get(), path.c_str() + backslash + 1);
  CloseKey();
  if (error != ERROR_SUCCESS) error = create(root, path.c_str());
  if (error == ERROR_SUCCESS) Hold(std::move(key), root, path, access);
  return StatusOf(error);
}

NTSTATUS CRegistryAccess::DeleteKey(HKEY root, const Path& path) {
  const base::ScopedLock lock{lock_};
  CloseKey();
  return StatusOf(RegDeleteKeyW(root, path.c_str()));
}

LONG CRegistryAccess::CloseKey() {
  const base::ScopedLock lock{lock_};
  if (!key_) return ERROR_SUCCESS;
  RegFlushKey(key_.get());
  const LONG restored = replaced_dacl_.Restore();
  const LONG closed = RegCloseKey(key_.release());
  Hold({}, nullptr, {}, 0);
  return restored != ERROR_SUCCESS ? restored : closed;
}

void CRegistryAccess::AttachKey(base::UniqueKey key) {
  const base::ScopedLock lock{lock_};
  CloseKey();
  key_ = std::move(key);
}

NTSTATUS CRegistryAccess::DetachKey(base::UniqueKey* key) {
  const base::ScopedLock lock{lock_};
  if (key == nullptr) return kErrors.InvalidParameter();
  if (!key_) return NoOpenKey();
  replaced_dacl_.Restore();  // The handle keeps the access that it was granted.
  *key = std::move(key_);
  Hold({}, nullptr, {}, 0);
  return STATUS_SUCCESS;
}

LONG CRegistryAccess::GetKeySecurity(base::Bytes* descriptor) {
  const base::ScopedLock lock{lock_};
  if (descriptor == nullptr) return kErrors.InvalidParameter();
  return key_ ? ReadKeyDacl(key_.get(), descriptor) : NoOpenKey();
}

LONG CRegistryAccess::SetKeySecurity(PSECURITY_DESCRIPTOR descriptor, base::Bytes* old_descriptor,
                                     bool reopen) {
  const base::ScopedLock lock{lock_};
  if (!key_) return NoOpenKey();
  if (descriptor == nullptr) return kErrors.InvalidParameter();
  LONG error = old_descriptor != nullptr ? ReadKeyDacl(key_.get(), old_descriptor) : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) {
    error = RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, descriptor);
  }
  if (error != ERROR_SUCCESS) return error;
  replaced_dacl_.Forget();

  const HKEY root = root_;
  const Path path = path_;
  const REGSAM view = access_ & KEY_WOW64_RES;
  error = CloseKey();
  if (!reopen) return error;
  base::UniqueKey key;
  error = RegOpenKeyExW(root, path.c_str(), 0, MAXIMUM_ALLOWED | view, key.put());
  if (error == ERROR_SUCCESS) Hold(std::move(key), root, path, view);
  return error;
}

NTSTATUS CRegistryAccess::BuildWellKnownSidDacl() {
  const base::ScopedLock lock{lock_};
  return administrators_.Build();
}

LONG CRegistryAccess::CopyKey(HKEY root, const Path& source, const Path& target,
                              PSECURITY_DESCRIPTOR descriptor) {
  const base::ScopedLock lock{lock_};
  if (target.IsEmpty() || LiesWithin(target, source)) return kErrors.InvalidParameter();
  CloseKey();
  return CopyKeyInternal(root, source, target, descriptor);
}

bool CRegistryAccess::Holds(HKEY root, const Path& path) const {
  return key_ && root == root_ && base::EqualsIgnoreCase(path, path_);
}

REGSAM CRegistryAccess::WithView(REGSAM access) const {
  return wow64_ && (access & KEY_WOW64_RES) == 0 ? access | KEY_WOW64_64KEY : access;
}

NTSTATUS CRegistryAccess::Reopen(REGSAM access) {
  if (!key_) return NoOpenKey();
  return OpenKey(root_, access | (access_ & KEY_WOW64_RES), Path{path_}, true);
}

void CRegistryAccess::Hold(base::UniqueKey key, HKEY root, const Path& path, REGSAM access) {
  key_ = std::move(key);
  root_ = root;
  path_ = path;
  access_ = access;
}

}  // namespace windows_system
