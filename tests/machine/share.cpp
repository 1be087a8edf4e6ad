#include "tests/machine/share.h"

#include "base/handle.h"
#include "base/text.h"

namespace machine {

uint64_t ThreadTokenId() {
  base::UniqueHandle token;
  TOKEN_STATISTICS statistics{};
  DWORD size = 0;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) ||
      !GetTokenInformation(token.get(), TokenStatistics, &statistics, sizeof statistics, &size)) {
    return 0;
  }
  return (static_cast<uint64_t>(statistics.TokenId.HighPart) << 32) | statistics.TokenId.LowPart;
}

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
        const uint64_t id = ThreadTokenId();
        if (tokens_.contains(token) && id != 0) impersonations_[id] = tokens_.at(token);
        return TRUE;
      }));
}
void Shares::Add(const std::wstring& share, const std::wstring& folder, const Account& account) {
  const Exclusive exclusive;
  shares_.push_back({L"\\" + share + L"\\", folder, account});
}

bool Shares::IsImpersonating() const { return Impersonated().has_value(); }

std::optional<Account> Shares::Impersonated() const {
  const Exclusive exclusive;
  const auto found = impersonations_.find(ThreadTokenId());
  return found != impersonations_.end() ? std::optional{found->second} : std::nullopt;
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
    if (Impersonated() != share.account) {
      throw Refusal{STATUS_ACCESS_DENIED};
    }
    throw Reparse{share.folder + path.substr(share.prefix.size())};
  }
  throw Refusal{STATUS_BAD_NETWORK_NAME};
}

}  // namespace machine
