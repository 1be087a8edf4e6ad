#include "sdk/storage/native/key_contents.h"

#include <algorithm>
#include <iterator>

#include "base/arithmetic.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/debug_trace.h"
#include "sdk/storage/native/key_security.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

using basement::CUString;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kRegistry);

// In characters, with the terminator.
constexpr size_t kValueNameCapacity = 16384;
constexpr size_t kKeyNameCapacity = 256;

constexpr size_t kFirstDataSize = 4 * base::kKiB;

LONG CopyValues(HKEY source, HKEY target) {
  std::vector<CRegistryValue> values;
  LONG error = ReadKeyValues(source, &values);
  for (auto value = values.begin(); error == ERROR_SUCCESS && value != values.end(); ++value) {
    error = basement::IsCancelled() ? kErrors.Aborted() : WriteKeyValue(target, *value);
  }
  return error;
}

}  // namespace

LONG ReadKeyValues(HKEY key, std::vector<CRegistryValue>* values) {
  std::wstring name(kValueNameCapacity, L'\0');
  base::Bytes data(kFirstDataSize);
  for (DWORD index = 0;;) {
    DWORD name_length = name.size();
    DWORD size = data.size();
    DWORD type = REG_NONE;
    const LONG error =
        RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
    if (error == ERROR_MORE_DATA && size > data.size()) {
      data.resize(size);
    } else if (error == ERROR_SUCCESS) {
      values->emplace_back(name.substr(0, name_length), type, base::AsBytes(data.data(), size));
      ++index;
    } else {
      return error == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : error;
    }
  }
}

LONG ReadSubkeyNames(HKEY key, std::vector<CUString>* names) {
  for (DWORD index = 0;; ++index) {
    wchar_t name[kKeyNameCapacity];
    const LONG error = RegEnumKeyW(key, index, name, std::size(name));
    if (error != ERROR_SUCCESS) return error == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : error;
    names->emplace_back(name);
  }
}

LONG WriteKeyValue(HKEY key, const CRegistryValue& value) {
  // The system looks behind a text that has no terminator, and would store one that it finds there.
  base::Bytes padded(value.data().size() + sizeof(wchar_t), 1);
  std::ranges::copy(value.data(), padded.begin());
  return RegSetValueExW(key, value.name().c_str(), 0, value.type(), padded.data(),
                        value.data().size());
}

LONG CopyKeyInternal(HKEY root, const CUString& source, const CUString& target,
                     PSECURITY_DESCRIPTOR descriptor) {
  basement::DebugTrace(L"CopyKeyInternal() source: %s \r\n", source.c_str());
  if (basement::IsCancelled()) return kErrors.Aborted();

  ReplacedDacl replaced;
  if (descriptor != nullptr) replaced.Replace(root, source.c_str(), 0, descriptor);
  base::UniqueKey from;
  base::UniqueKey to;
  std::vector<CUString> names;
  LONG error = RegOpenKeyExW(root, source.c_str(), 0, KEY_READ, from.put());
  if (error == ERROR_SUCCESS) error = ReadSubkeyNames(from.get(), &names);
  if (error == ERROR_SUCCESS) error = RegCreateKeyW(root, target.c_str(), to.put());
  if (error == ERROR_SUCCESS) error = CopyValues(from.get(), to.get());
  for (auto name = names.begin(); error == ERROR_SUCCESS && name != names.end(); ++name) {
    error = CopyKeyInternal(root, source + L"\\" + *name, target + L"\\" + *name, descriptor);
  }
  const LONG restored = replaced.Restore();
  return error != ERROR_SUCCESS ? error : restored;
}

}  // namespace windows_system
