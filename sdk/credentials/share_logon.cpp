#include "sdk/storage/native/share_logon.h"

#include "base/text.h"
#include "sdk/credentials/pwd_mgr.h"
#include "sdk/foundation/communication.h"

namespace windows_system {
namespace {

using basement::CUString;

struct Account {
  CUString name;
  CUString domain;
  CUString password;
};

Account ParseUser(const CUString& user) {
  Account account;
  if (!user.SplitAtNoCase(L"\\", &account.domain, &account.name)) {
    user.SplitAtNoCase(L"@", &account.name, &account.domain);
  }
  if (account.name.IsEmpty()) account.name = user;
  if (account.domain.IsEmpty()) account.domain = L".";
  return account;
}

// The folder that holds the path, as a user would write it.
std::wstring FolderOf(std::wstring path) {
  if (base::StartsWithIgnoreCase(path, pwdmgr::kNtUncPrefix)) {
    path.replace(0, pwdmgr::kNtUncPrefix.size(), L"\\\\");
  }
  const size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? path : path.substr(0, last + 1);
}

NTSTATUS FindAccounts(const CUString& path, std::vector<Account>* accounts) {
  pwdmgr::CPwdMgr& store = pwdmgr::CPwdMgr::Instance();
  // A reload by another thread could give a record's index to another share's password.
  const auto hold = store.Hold();
  // It was the credential file that refused: loading it to log on would never end.
  if (store.IsUsingFile()) return STATUS_ACCESS_DENIED;
  RETURN_IF_FAILED(store.Initialize(true));

  pwdmgr::CPwdMgr::Records records;
  if (store.FindByPath(path, &records) == STATUS_OBJECT_NAME_NOT_FOUND) {
    basement::PostText(storage::StorageMessage::kNoCredentials, FolderOf(path.str()));
  }
  for (const pwdmgr::CPwdRecord& record : records) {
    Account account = ParseUser(record.user);
    if (NT_SUCCESS(store.GetPasswordCopy(record, &account.password))) accounts->push_back(account);
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS LogOnToShare(const CUString& path, storage::SourceFile caller, base::UniqueHandle* token) {
  std::vector<Account> accounts;
  RETURN_IF_FAILED(FindAccounts(path, &accounts));
  for (const Account& account : accounts) {
    if (LogonUserW(account.name.c_str(), account.domain.c_str(), account.password.c_str(),
                   LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_DEFAULT, token->put()) &&
        ImpersonateLoggedOnUser(token->get())) {
      return STATUS_SUCCESS;
    }
    storage::ErrorsOf(caller).SystemCall(static_cast<NTSTATUS>(GetLastError()));
    token->reset();
    basement::PostText(storage::StorageMessage::kLogOnFailed, account.name + L"@" + account.domain);
  }
  return STATUS_ACCESS_DENIED;
}

}  // namespace windows_system
