#include "tests/machine/share.h"

#include "base/handle.h"
#include "base/text.h"

namespace machine {

class Shares::Redirector : public Device {
 public:
  explicit Redirector(Shares& shares) : Device(L"\\Device\\Mup"), shares_(shares) {}

  std::shared_ptr<File> Open(OpenRequest& request) override { shares_.Forward(request.path); }

 private:
  Shares& shares_;
};

Shares::Shares(Machine& pc) {
  const auto redirector = std::make_shared<Redirector>(*this);
  pc.names().AddDevice(redirector);
  pc.names().AddLink(L"\\??\\UNC", redirector->name());

  hooks_.push_back(
      Intercept<decltype(LogonUserW)>(L"advapi32.dll", "LogonUserW",
                                      [this](auto, LPCWSTR name, LPCWSTR domain, LPCWSTR password,
                                             DWORD type, DWORD, PHANDLE token) {
                                        return LogOn({domain, name, password}, type, token);
                                      }));
  hooks_.push_back(Intercept<decltype(ImpersonateLoggedOnUser)>(
      L"advapi32.dll", "ImpersonateLoggedOnUser", [this](auto original, HANDLE token) {
        if (!original(token)) return FALSE;
        const Exclusive exclusive;
        if (tokens_.contains(token)) impersonations_[GetCurrentThreadId()] = tokens_.at(token);
        return TRUE;
      }));
  hooks_.push_back(
      Intercept<decltype(RevertToSelf)>(L"advapi32.dll", "RevertToSelf", [this](auto original) {
        const Exclusive exclusive;
        impersonations_.erase(GetCurrentThreadId());
        return original();
      }));
}

void Shares::Add(const std::wstring& share, const std::wstring& folder, const Account& account) {
  const Exclusive exclusive;
  shares_.push_back({L"\\" + share + L"\\", folder, account});
}

bool Shares::IsImpersonating() const {
  const Exclusive exclusive;
  return impersonations_.contains(GetCurrentThreadId());
}

BOOL Shares::LogOn(const Account& account, DWORD type, HANDLE* token) {
  const Exclusive exclusive;
  log_ons.push_back(account);
  if (type != LOGON32_LOGON_NEW_CREDENTIALS || account.name == refused_name) {
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token)) return FALSE;
  tokens_[*token] = account;
  return TRUE;
}

void Shares::Forward(const std::wstring& path) const {
  for (const Share& share : shares_) {
    if (!base::StartsWithIgnoreCase(path, share.prefix)) continue;
    if (!IsImpersonating() || impersonations_.at(GetCurrentThreadId()) != share.account) {
      throw Refusal{STATUS_ACCESS_DENIED};
    }
    throw Reparse{share.folder + path.substr(share.prefix.size())};
  }
  throw Refusal{STATUS_BAD_NETWORK_NAME};
}

}  // namespace machine
