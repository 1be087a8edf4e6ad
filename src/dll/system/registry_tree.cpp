#include "src/dll/system/registry_tree.h"

#include "base/bytes.h"
#include "base/text.h"
#include "src/dll/system/paths.h"

#define RETURN_IF_ERROR(expression)                                                  \
  do {                                                                               \
    if (const LSTATUS error_ = (expression); error_ != ERROR_SUCCESS) return error_; \
  } while (false)

namespace {

constexpr DWORD kMaxKeyNameLength = 255;
constexpr DWORD kMaxValueNameLength = 16383;

LSTATUS SubkeyName(HKEY key, DWORD index, std::wstring& name) {
  DWORD length = kMaxKeyNameLength + 1;
  name.resize(length);
  RETURN_IF_ERROR(
      RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr));
  name.resize(length);
  return ERROR_SUCCESS;
}

LSTATUS ValueName(HKEY key, DWORD index, std::wstring& name) {
  DWORD length = kMaxValueNameLength + 1;
  name.resize(length);
  RETURN_IF_ERROR(
      RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr));
  name.resize(length);
  return ERROR_SUCCESS;
}

LSTATUS UnlessEndOfList(LSTATUS error) {
  return error == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : error;
}

LSTATUS OpenForDeleting(HKEY root, const std::wstring& path, RegistryView view,
                        base::UniqueKey& key) {
  const std::wstring name{WithoutTrailingBackslashes(path)};
  if (name.empty()) return ERROR_ACCESS_DENIED;
  return OpenRegistryKey(root, name, AddRegistryViewFlag(KEY_ALL_ACCESS, view), key,
                         REG_OPTION_OPEN_LINK);
}

// By handle, since a name would be looked up anew: in the default view, and through links.
LSTATUS DeleteOpenKey(HKEY key) { return RtlNtStatusToDosError(NtDeleteKey(key)); }

// The name under which the kernel knows the key, with a trailing backslash; empty for a root.
std::wstring RealName(HKEY key) {
  std::vector<wchar_t> buffer(sizeof(UNICODE_STRING) + base::kMaxNtTextLength);
  auto* const name = reinterpret_cast<UNICODE_STRING*>(buffer.data());
  const ULONG size = buffer.size() * sizeof(wchar_t);
  if (!NT_SUCCESS(NtQueryObject(key, ObjectNameInformation, name, size, nullptr))) return {};
  // The system puts the text behind the counted string; one that points elsewhere is not followed.
  const base::ByteSpan answer = base::AsBytes(buffer.data(), size);
  base::ByteReader reader{answer};
  const auto counted = reader.Read<UNICODE_STRING>();
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(counted.Buffer) - reinterpret_cast<uintptr_t>(answer.data());
  const std::wstring text =
      counted.Length == 0 ? std::wstring{} : reader.TextAt(offset, counted.Length);
  return reader.ok() ? WithTrailingBackslash(text) : std::wstring{};
}

// Links, and roots that lie within each other, give one key several paths.
bool IsWithin(HKEY inner, HKEY outer) {
  const std::wstring outer_name = RealName(outer);
  return !outer_name.empty() && base::StartsWithIgnoreCase(RealName(inner), outer_name);
}

LSTATUS CopyTree(HKEY source_root, const std::wstring& source_path, HKEY target_root,
                 const std::wstring& target_path, RegistryView view) {
  base::UniqueKey source;
  base::UniqueKey target;
  RETURN_IF_ERROR(
      OpenRegistryKey(source_root, source_path, AddRegistryViewFlag(KEY_READ, view), source));
  RETURN_IF_ERROR(CreateRegistryKey(target_root, target_path,
                                    AddRegistryViewFlag(KEY_ALL_ACCESS, view), target));
  if (IsWithin(target.get(), source.get())) return ERROR_INVALID_PARAMETER;
  RETURN_IF_ERROR(RegCopyValues(source.get(), target.get()));
  std::wstring name;
  for (DWORD index = 0;; ++index) {
    if (const LSTATUS error = SubkeyName(source.get(), index, name)) return UnlessEndOfList(error);
    RETURN_IF_ERROR(CopyTree(source.get(), name, target.get(), name, view));
  }
}

// In capitals, with one backslash behind each name.
std::wstring Canonical(const std::wstring& path) {
  std::wstring canonical;
  for (const std::wstring& name : base::Split(base::ToUpper(path), L'\\')) {
    canonical.append(name).append(L"\\");
  }
  return canonical;
}

bool WouldWriteIntoSource(HKEY root, const std::wstring& source_path,
                          const std::wstring& target_path, RegistryView view) {
  const std::wstring source = Canonical(source_path);
  const std::wstring target = Canonical(target_path);
  if (target.starts_with(source)) return true;
  // When A\B is copied to A, the copy of A\B\B lands on the source.
  return source.starts_with(target) &&
         RegKeyExists(root, source + source.substr(target.size()), 0, view);
}

}  // namespace

LSTATUS RegDeleteKeyTree(HKEY root, const std::wstring& key, RegistryView view) {
  base::UniqueKey opened;
  RETURN_IF_ERROR(OpenForDeleting(root, key, view, opened));
  std::wstring name;
  LSTATUS error = ERROR_SUCCESS;
  while ((error = SubkeyName(opened.get(), 0, name)) == ERROR_SUCCESS) {
    RETURN_IF_ERROR(RegDeleteKeyTree(opened.get(), name, view));
  }
  RETURN_IF_ERROR(UnlessEndOfList(error));
  return DeleteOpenKey(opened.get());
}

LSTATUS RegDeleteKeyTreeAll(HKEY root, const std::wstring& key) {
  return RegDeleteKeyTree(root, key, RegistryView::kDefault);
}

bool RegDeleteKeyIfEmpty(HKEY root, const std::wstring& key, RegistryView view) {
  base::UniqueKey opened;
  std::wstring name;
  return Succeeded(OpenForDeleting(root, key, view, opened)) &&
         SubkeyName(opened.get(), 0, name) == ERROR_NO_MORE_ITEMS &&
         ValueName(opened.get(), 0, name) == ERROR_NO_MORE_ITEMS &&
         Succeeded(DeleteOpenKey(opened.get()));
}

LSTATUS RegCopyValues(HKEY source, HKEY target) {
  std::wstring name;
  RegistryValue value;
  for (DWORD index = 0;; ++index) {
    if (const LSTATUS error = ValueName(source, index, name)) return UnlessEndOfList(error);
    RETURN_IF_ERROR(QueryRegistryValue(source, name, value));
    RETURN_IF_ERROR(
        RegSetValueExW(target, name.c_str(), 0, value.type, value.data.data(), value.data.size()));
  }
}

LSTATUS RegCopyKey(HKEY source_root, const std::wstring& source, HKEY target_root,
                   const std::wstring& target, RegistryView view) {
  if (source_root == target_root && WouldWriteIntoSource(source_root, source, target, view)) {
    return ERROR_INVALID_PARAMETER;
  }
  return CopyTree(source_root, source, target_root, target, view);
}

LSTATUS CKVRegKey::CopyRegistryKey(HKEY root, const std::wstring& source,
                                   const std::wstring& target) {
  RETURN_IF_ERROR(RegCopyKey(root, source, root, target));
  return RegDeleteKeyTreeAll(root, source);
}
