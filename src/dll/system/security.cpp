#include "src/dll/system/security.h"

#include <algorithm>
#include <span>

#include "base/handle.h"
#include "base/text.h"

namespace {

constexpr size_t kAuthorityHexDigits = 2 * sizeof(SID_IDENTIFIER_AUTHORITY);

base::UniqueHandle OpenEffectiveToken() {
  base::UniqueHandle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
      GetLastError() == ERROR_NO_TOKEN) {
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put());
  }
  return token;
}

std::wstring SidToText(PSID sid) {
  uint64_t authority = 0;
  for (const BYTE byte : GetSidIdentifierAuthority(sid)->Value) authority = authority << 8 | byte;

  std::wstring text = base::Format(L"S-%lu-", SID_REVISION);
  text += base::Format(authority > UINT32_MAX ? L"0x%012I64x" : L"%I64u", authority);
  for (DWORD index = 0; index < *GetSidSubAuthorityCount(sid); ++index) {
    text += base::Format(L"-%lu", *GetSidSubAuthority(sid, index));
  }
  return text;
}

bool IsDecimal32(std::wstring_view text) {
  constexpr std::wstring_view kLargest = L"4294967295";
  return !text.empty() && text.find_first_not_of(L"0123456789") == text.npos &&
         (text.size() < kLargest.size() || (text.size() == kLargest.size() && text <= kLargest));
}

bool IsHexAuthority(std::wstring_view text) {
  constexpr std::wstring_view kPrefix = L"0x";
  return text.starts_with(kPrefix) && text.size() == kPrefix.size() + kAuthorityHexDigits &&
         text.find_first_not_of(L"0123456789abcdefABCDEF", kPrefix.size()) == text.npos;
}

}  // namespace

bool SetPrivilege(const wchar_t* name, bool enable) {
  base::UniqueHandle token;
  TOKEN_PRIVILEGES change{1, {{{}, enable ? DWORD{SE_PRIVILEGE_ENABLED} : 0}}};
  return OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token.put()) &&
         LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token.get(), FALSE, &change, 0, nullptr, nullptr) &&
         GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

std::wstring GetCurrentUserSid() {
  const base::UniqueHandle token = OpenEffectiveToken();
  struct {
    TOKEN_USER user;
    BYTE room[SECURITY_MAX_SID_SIZE];
  } answer{};
  DWORD size = 0;
  if (!token || !GetTokenInformation(token.get(), TokenUser, &answer, sizeof answer, &size) ||
      !IsValidSid(answer.user.User.Sid)) {
    return {};
  }
  return SidToText(answer.user.User.Sid);
}

bool IsWellFormedSid(std::wstring_view text) {
  constexpr std::wstring_view kPrefix = L"S-1-";
  if (!base::StartsWithIgnoreCase(text, kPrefix)) return false;
  text.remove_prefix(kPrefix.size());

  const std::vector<std::wstring> numbers = base::Split(text, L'-');
  const size_t dashes = std::ranges::count(text, L'-');
  return numbers.size() == dashes + 1 && dashes <= SID_MAX_SUB_AUTHORITIES &&
         (IsDecimal32(numbers.front()) || IsHexAuthority(numbers.front())) &&
         std::ranges::all_of(std::span{numbers}.subspan(1), IsDecimal32);
}
