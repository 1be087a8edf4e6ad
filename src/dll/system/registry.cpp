#include "src/dll/system/registry.h"

#include <algorithm>

#include "base/text.h"
#include "src/dll/system/os_info.h"

namespace {

// The system would cut a name without a word: at a terminator inside it, which native programs can
// write, and where its length does not fit 16 bits.
LSTATUS CheckName(const std::wstring& name) {
  if (name.size() >= base::kMaxNtTextLength) return ERROR_FILENAME_EXCED_RANGE;
  return name.find(L'\0') == name.npos ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

HKEY OrLocalMachine(HKEY root) { return root != nullptr ? root : HKEY_LOCAL_MACHINE; }

std::wstring WholeText(base::ByteSpan data) { return base::ByteReader{data}.ReadText(data.size()); }

base::ByteSpan BytesOfText(std::wstring_view text) {
  return base::AsBytes(text.data(), text.size() * sizeof(wchar_t));
}

base::ByteSpan TerminatedUnlessEmpty(const std::wstring& text) {
  return text.empty() ? base::ByteSpan{} : BytesOfText({text.c_str(), text.size() + 1});
}

}  // namespace

bool Succeeded(LSTATUS error) {
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

REGSAM AddRegistryViewFlag(REGSAM access, RegistryView view) {
  if (view == RegistryView::kDefault || !IsWindows64Bit()) return access;
  return access | (view == RegistryView::k32Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
}

LSTATUS OpenRegistryKey(HKEY root, const std::wstring& path, REGSAM access, base::UniqueKey& key,
                        DWORD options) {
  if (const LSTATUS error = CheckName(path)) return error;
  return RegOpenKeyExW(OrLocalMachine(root), path.c_str(), options, access, key.put());
}

LSTATUS CreateRegistryKey(HKEY root, const std::wstring& path, REGSAM access,
                          base::UniqueKey& key) {
  if (const LSTATUS error = CheckName(path)) return error;
  return RegCreateKeyExW(OrLocalMachine(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         access, nullptr, key.put(), nullptr);
}

std::vector<std::wstring> RegistryValue::Strings() const {
  std::wstring texts = WholeText(data);
  texts.resize(std::min(texts.find(std::wstring(2, L'\0')), texts.size()));
  return base::Split(texts, L'\0');
}

LSTATUS QueryRegistryValue(HKEY key, const std::wstring& name, RegistryValue& value) {
  constexpr size_t kFirstSize = 512;
  constexpr size_t kMaxSize = 64 * 1024 * 1024;
  if (const LSTATUS error = CheckName(name)) return error;

  // The size that is asked for is only a hint: performance data does not give one.
  for (size_t capacity = kFirstSize; capacity <= kMaxSize;) {
    value.data.resize(capacity);
    DWORD size = capacity;
    const LSTATUS error =
        RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    if (error != ERROR_MORE_DATA) {
      value.data.resize(error == ERROR_SUCCESS ? size : 0);
      return error;
    }
    capacity = std::max<size_t>(size, 2 * capacity);
  }
  return ERROR_MORE_DATA;
}

std::optional<RegistryValue> RegReadValue(HKEY root, const std::wstring& key,
                                          const std::wstring& name, RegistryView view) {
  base::UniqueKey opened;
  RegistryValue value;
  if (!Succeeded(OpenRegistryKey(root, key, AddRegistryViewFlag(KEY_READ, view), opened)) ||
      !Succeeded(QueryRegistryValue(opened.get(), name, value))) {
    return std::nullopt;
  }
  return value;
}

std::optional<DWORD> RegReadDword(HKEY root, const std::wstring& key, const std::wstring& name,
                                  RegistryView view) {
  const auto data = RegReadBinary(root, key, name, view);
  if (!data || data->size() != sizeof(DWORD)) return std::nullopt;
  return base::ByteReader{*data}.Read<DWORD>();
}

std::optional<std::wstring> RegReadString(HKEY root, const std::wstring& key,
                                          const std::wstring& name, RegistryView view) {
  const auto data = RegReadBinary(root, key, name, view);
  if (!data) return std::nullopt;
  return base::ByteReader{*data}.TerminatedTextAt(0);
}

std::optional<base::Bytes> RegReadBinary(HKEY root, const std::wstring& key,
                                         const std::wstring& name, RegistryView view) {
  auto value = RegReadValue(root, key, name, view);
  if (!value) return std::nullopt;
  return std::move(value->data);
}

bool RegReadText(HKEY root, const std::wstring& key, const std::wstring& name,
                 std::span<wchar_t> buffer, RegistryView view) {
  std::ranges::fill(buffer, L'\0');
  const auto value = RegReadValue(root, key, name, view);
  if (!value) return false;

  std::wstring text = value->type == REG_DWORD
                          ? base::Format(L"0x%08X", base::ByteReader{value->data}.Read<DWORD>())
                          : WholeText(value->data);
  if (!text.ends_with(L'\0')) text += L'\0';
  if (text.size() > buffer.size()) return Succeeded(ERROR_MORE_DATA);
  std::ranges::copy(text, buffer.begin());
  return true;
}

bool RegWriteValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
                   base::ByteSpan data, RegistryView view) {
  if (data.empty()) return RegDeleteValue(root, key, name, view);
  if (!Succeeded(CheckName(name))) return false;
  base::UniqueKey opened;
  return Succeeded(
             CreateRegistryKey(root, key, AddRegistryViewFlag(KEY_ALL_ACCESS, view), opened)) &&
         Succeeded(RegSetValueExW(opened.get(), name.c_str(), 0, type, data.data(), data.size()));
}

bool RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD number,
                   RegistryView view) {
  return RegWriteValue(root, key, name, REG_DWORD, base::BytesOf(number), view);
}

bool RegWriteString(HKEY root, const std::wstring& key, const std::wstring& name,
                    const std::wstring& text, RegistryView view) {
  return RegWriteValue(root, key, name, REG_SZ, TerminatedUnlessEmpty(text), view);
}

bool RegWriteExpandString(HKEY root, const std::wstring& key, const std::wstring& name,
                          const std::wstring& text, RegistryView view) {
  return RegWriteValue(root, key, name, REG_EXPAND_SZ, TerminatedUnlessEmpty(text), view);
}

bool RegWriteMultiString(HKEY root, const std::wstring& key, const std::wstring& name,
                         std::wstring_view texts, RegistryView view) {
  if (texts.find_first_not_of(L'\0') == texts.npos) texts = {};
  return RegWriteValue(root, key, name, REG_MULTI_SZ, BytesOfText(texts), view);
}

bool RegWriteBinary(HKEY root, const std::wstring& key, const std::wstring& name,
                    base::ByteSpan data, RegistryView view) {
  return RegWriteValue(root, key, name, REG_BINARY, data, view);
}

bool RegDeleteValue(HKEY root, const std::wstring& key, const std::wstring& name,
                    RegistryView view) {
  if (!Succeeded(CheckName(name))) return false;
  base::UniqueKey opened;
  LSTATUS error = OpenRegistryKey(root, key, AddRegistryViewFlag(KEY_ALL_ACCESS, view), opened);
  if (error == ERROR_SUCCESS) error = RegDeleteValueW(opened.get(), name.c_str());
  return error == ERROR_FILE_NOT_FOUND || Succeeded(error);
}

bool RegKeyExists(HKEY root, const std::wstring& key, REGSAM extra_access, RegistryView view) {
  base::UniqueKey opened;
  return Succeeded(
      OpenRegistryKey(root, key, AddRegistryViewFlag(KEY_READ | extra_access, view), opened));
}

bool RegValueExists(HKEY root, const std::wstring& key, const std::wstring& name,
                    REGSAM extra_access, RegistryView view) {
  base::UniqueKey opened;
  RegistryValue value;
  return Succeeded(OpenRegistryKey(root, key, AddRegistryViewFlag(KEY_READ | extra_access, view),
                                   opened)) &&
         Succeeded(QueryRegistryValue(opened.get(), name, value));
}
