// Network shares that want a log-on:
//
//   pc.Equipment<Shares>().Add(L"server\\share", volume.NtPath(), {L"CORP", L"alice", L"secret"});
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/machine/machine.h"

namespace machine {

struct Account {
  std::wstring domain;
  std::wstring name;
  std::wstring password;

  bool operator==(const Account&) const = default;
};

// The id of the token that the calling thread impersonates with; 0 when it acts as the process.
uint64_t ThreadTokenId();

// As on Windows, a log-on with new credentials is not checked until a server sees them.
class Shares {
 public:
  explicit Shares(Machine& pc);

  // `folder` is the NT path that the share leads to, with a backslash at its end. It opens for a
  // thread that impersonates the account, and refuses access to all others.
  void Add(const std::wstring& share, const std::wstring& folder, const Account& account);

  // Whether the calling thread acts as one of the accounts that logged on.
  bool IsImpersonating() const;
  // Which, by the token that the thread carries.
  std::optional<Account> Impersonated() const;

  // The log-ons so far, the refused ones too.
  std::vector<Account> log_ons;
  // A log-on with this user name fails.
  std::wstring refused_name;

 private:
  class Redirector;

  struct Share {
    std::wstring prefix;
    std::wstring folder;
    Account account;
  };

  BOOL LogOn(const Account& account, DWORD type, HANDLE* token);
  [[noreturn]] void Forward(const std::wstring& path) const;

  std::vector<Share> shares_;
  std::map<HANDLE, Account> tokens_;
  // By the id of the token that a thread impersonates with. The thread keeps that token, whoever
  // sets it: ImpersonateLoggedOnUser, SetThreadToken or RevertToSelf.
  std::map<uint64_t, Account> impersonations_;
  std::vector<Hook> hooks_;
};

}  // namespace machine
