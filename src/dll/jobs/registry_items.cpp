#include "src/dll/jobs/registry_items.h"

#include "src/dll/system/registry_tree.h"

std::optional<RegistryPath> ParseRegistryPath(std::wstring_view nt_path) {
  const std::pair<std::wstring_view, HKEY> roots[] = {
      {L"\\??\\@HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
      {L"\\??\\@HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},
      {L"\\??\\@HKEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG},
      {L"\\??\\@HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
      {L"\\??\\@HKEY_USERS\\", HKEY_USERS}};
  for (const auto& [prefix, root] : roots) {
    if (!nt_path.starts_with(prefix)) continue;
    const std::wstring_view path = nt_path.substr(prefix.size());
    // Behind a further backslash the system would find the root again.
    if (path.empty() || path.starts_with(L'\\')) break;
    return RegistryPath{root, std::wstring{path}};
  }
  return std::nullopt;
}

std::optional<PathParts> SplitRegistryValuePath(std::wstring_view path) {
  PathParts parts = SplitPath(path);
  if (parts.folder.empty()) return std::nullopt;
  return parts;
}

bool DeleteRegistryKeyItem(std::wstring_view nt_path) {
  const auto key = ParseRegistryPath(nt_path);
  return Succeeded(key ? RegDeleteKeyTree(key->root, key->path) : ERROR_BAD_PATHNAME);
}

bool DeleteRegistryValueItem(std::wstring_view nt_path) {
  const auto value = ParseRegistryPath(nt_path);
  const auto parts = value ? SplitRegistryValuePath(value->path) : std::nullopt;
  if (!parts) return Succeeded(ERROR_BAD_PATHNAME);
  return RegDeleteValue(value->root, parts->folder, parts->name);
}
