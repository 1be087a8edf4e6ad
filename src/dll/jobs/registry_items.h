// The registry entries of a target list, by their NT paths: "\??\@HKEY_USERS\key\value".
#pragma once

#include <optional>
#include <string>

#include "src/dll/system/paths.h"

struct RegistryPath {
  HKEY root;
  std::wstring path;
};

// Nothing for an unknown root, and for a root with nothing behind it.
std::optional<RegistryPath> ParseRegistryPath(std::wstring_view nt_path);

// The key as folder and the value as name. Nothing when the path names no key.
std::optional<PathParts> SplitRegistryValuePath(std::wstring_view path);

// After a failure the thread's last error tells why.
bool DeleteRegistryKeyItem(std::wstring_view nt_path);
bool DeleteRegistryValueItem(std::wstring_view nt_path);
