// Whole registry keys with all that is below them. The results are Windows errors.
#pragma once

#include <string>

#include "src/dll/system/registry.h"

// Stops at the first failure. A whole root is refused, and a link goes without its target.
LSTATUS RegDeleteKeyTree(HKEY root, const std::wstring& key, RegistryView view = {});
LSTATUS RegDeleteKeyTreeAll(HKEY root, const std::wstring& key);

// True when the key had neither subkeys nor values, and was deleted.
bool RegDeleteKeyIfEmpty(HKEY root, const std::wstring& key, RegistryView view = {});

LSTATUS RegCopyValues(HKEY source, HKEY target);

// Refuses a copy that would write into the source.
LSTATUS RegCopyKey(HKEY source_root, const std::wstring& source, HKEY target_root,
                   const std::wstring& target, RegistryView view = {});

class CKVRegKey {
 public:
  // Moves a key within one root. The source goes only when all of it has been copied.
  static LSTATUS CopyRegistryKey(HKEY root, const std::wstring& source, const std::wstring& target);
};
