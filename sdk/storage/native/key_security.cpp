#include "sdk/storage/native/key_security.h"

#include "sdk/foundation/debug_trace.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kRegistry);

// The group that is built into every Windows.
struct AdministratorsSid {
  BYTE revision = SID_REVISION;
  BYTE count = 2;
  SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
  DWORD sub_authorities[2] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
};
static_assert(sizeof(AdministratorsSid) == 16);

NTSTATUS Checked(BOOL succeeded, const wchar_t* call, int line = __builtin_LINE()) {
  if (succeeded) return STATUS_SUCCESS;
  basement::DebugTrace(L"%s() failed\r\n", call);
  return kErrors.Unsuccessful(storage::StorageError::kDescriptorNotBuilt, line);
}

}  // namespace

LONG ReadKeyDacl(HKEY key, base::Bytes* descriptor) {
  descriptor->clear();
  DWORD size = 0;
  LONG error = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  if (error != ERROR_INSUFFICIENT_BUFFER) return error;
  descriptor->resize(size);
  error = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor->data(), &size);
  if (error != ERROR_SUCCESS) descriptor->clear();
  return error;
}

NTSTATUS AdministratorsDescriptor::Build() {
  if (!acl_.empty()) return STATUS_SUCCESS;
  AdministratorsSid sid;
  base::Bytes bytes(sizeof(ACL) + offsetof(ACCESS_ALLOWED_ACE, SidStart) + sizeof sid);
  auto* const acl = reinterpret_cast<ACL*>(bytes.data());
  RETURN_IF_FAILED(Checked(InitializeAcl(acl, bytes.size(), ACL_REVISION), L"InitializeAcl"));
  RETURN_IF_FAILED(Checked(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, &sid),
                           L"AddAccessAllowedAce"));
  RETURN_IF_FAILED(Checked(InitializeSecurityDescriptor(get(), SECURITY_DESCRIPTOR_REVISION),
                           L"InitializeSecurityDescriptor"));
  RETURN_IF_FAILED(
      Checked(SetSecurityDescriptorDacl(get(), TRUE, acl, FALSE), L"SetSecurityDescriptorDacl"));
  acl_ = std::move(bytes);
  return STATUS_SUCCESS;
}

LONG ReplacedDacl::Replace(HKEY root, const wchar_t* path, REGSAM view,
                           PSECURITY_DESCRIPTOR descriptor) {
  Restore();
  // The owner of a key has these two rights, whatever the DACL says.
  base::UniqueKey key;
  LONG error = RegOpenKeyExW(root, path, 0, READ_CONTROL | WRITE_DAC | view, key.put());
  if (error == ERROR_SUCCESS) error = ReadKeyDacl(key.get(), &saved_);
  if (error == ERROR_SUCCESS) {
    error = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
  }
  if (error == ERROR_SUCCESS) key_ = std::move(key);
  return error;
}

LONG ReplacedDacl::Restore() {
  const base::UniqueKey key = std::move(key_);
  if (!key) return ERROR_SUCCESS;
  return RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data());
}

}  // namespace windows_system
