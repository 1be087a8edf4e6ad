#include "src/dll/boot/boot_execute.h"

#include <algorithm>

#include "base/text.h"
#include "src/dll/system/registry.h"

namespace {

constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kValueName[] = L"BootExecute";

bool IsAnchor(const std::wstring& entry) {
  constexpr const wchar_t* kAnchors[] = {L"AUTOCHECK", L"KVPRIMA", L"KVSECUNDA"};
  return std::ranges::any_of(
      kAnchors, [&](const wchar_t* anchor) { return base::StartsWithIgnoreCase(entry, anchor); });
}

bool IsText(DWORD type) { return type == REG_MULTI_SZ || type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

bool ReadBootExecuteList(BootExecuteList& list) {
  list.clear();
  base::UniqueKey key;
  if (!Succeeded(CreateRegistryKey(HKEY_LOCAL_MACHINE, kSessionManagerKey, KEY_READ, key))) {
    return false;
  }
  RegistryValue value;
  const LSTATUS error = QueryRegistryValue(key.get(), kValueName, value);
  if (error == ERROR_FILE_NOT_FOUND) return true;
  if (error != ERROR_SUCCESS || !IsText(value.type)) return false;
  list = value.Strings();
  return true;
}

bool WriteBootExecuteList(const BootExecuteList& list) {
  std::wstring texts;
  for (const std::wstring& entry : list) texts.append(entry).push_back(L'\0');
  texts.push_back(L'\0');
  return RegWriteValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kValueName, REG_MULTI_SZ,
                       base::AsBytes(texts.data(), texts.size() * sizeof(wchar_t)));
}

void InsertBootExecuteEntry(BootExecuteList& list, const std::wstring& line) {
  const auto anchor = std::find_if(list.rbegin(), list.rend(), IsAnchor);
  list.insert(anchor == list.rend() ? list.begin() : std::prev(anchor.base()), line);
}
