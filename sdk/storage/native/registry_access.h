#pragma once

#include <vector>

#include "base/lock.h"
#include "sdk/storage/native/key_security.h"
#include "sdk/storage/native/registry_value.h"

namespace windows_system {

// Holds at most one key open: an operation that names a key closes the one before and leaves the
// named one open. Under 64-bit Windows, whatever takes `take_ownership` sees the 64-bit registry.
//
// With `take_ownership`, a key that refuses access is opened to the administrators until it is
// closed. Results are NTSTATUS values, where a failed registry call is STATUS_UNSUCCESSFUL; those
// declared LONG are Windows errors, unless the operation refused to begin or was cancelled.
class CRegistryAccess {
 public:
  using Path = basement::CUString;

  // Enables the backup and restore privileges for the process.
  CRegistryAccess();
  ~CRegistryAccess();

  // The listings append, and answer STATUS_NO_MORE_ENTRIES when the list stays empty.
  NTSTATUS EnumerateValues(HKEY root, const Path& path, std::vector<CRegistryValue>* values,
                           bool take_ownership = false);
  NTSTATUS EnumerateOpenKeyValues(std::vector<CRegistryValue>* values);
  NTSTATUS EnumerateSubkeys(HKEY root, const Path& path, std::vector<basement::CUString>* names,
                            bool take_ownership = false);
  NTSTATUS EnumerateOpenKeySubkeys(std::vector<basement::CUString>* names);

  // Fills in the value of the open key that has `value`'s name.
  NTSTATUS ReadValue(CRegistryValue* value);
  NTSTATUS WriteValue(HKEY root, const Path& path, const CRegistryValue& value,
                      bool take_ownership = false);
  NTSTATUS WriteOpenKeyValue(const CRegistryValue& value);

  NTSTATUS OpenKey(HKEY root, REGSAM access, const Path& path, bool take_ownership = false);
  // With whatever access the caller has.
  NTSTATUS OpenKeyPlain(HKEY root, const Path& path);
  // The path names a parent, which must exist.
  NTSTATUS CreateKey(HKEY root, const Path& path, bool take_ownership = false);
  NTSTATUS DeleteKey(HKEY root, const Path& path);
  LONG CloseKey();

  void AttachKey(base::UniqueKey key);
  NTSTATUS DetachKey(base::UniqueKey* key);

  // The DACL of the open key, as a self-relative descriptor.
  LONG GetKeySecurity(base::Bytes* descriptor);
  // Sets the DACL for good and closes the key. `old_descriptor` may be null.
  LONG SetKeySecurity(PSECURITY_DESCRIPTOR descriptor, base::Bytes* old_descriptor, bool reopen);
  NTSTATUS BuildWellKnownSidDacl();

  // Copies a tree to a place outside it. While a source key is read, it has the DACL of
  // `descriptor`, if one is given.
  LONG CopyKey(HKEY root, const Path& source, const Path& target, PSECURITY_DESCRIPTOR descriptor);

  LONG LoadHive(HKEY root, const Path& key_name, const basement::CUString& file);
  // Puts a freshly saved copy in the file's place, and keeps the old file as "<file>.sav",
  // "<file>.sav1" and so on. Without a file it only unloads.
  LONG SaveAndUnloadHive(HKEY root, const Path& key_name, const basement::CUString& file);

 private:
  bool Holds(HKEY root, const Path& path) const;
  REGSAM WithView(REGSAM access) const;
  NTSTATUS Reopen(REGSAM access);
  void Hold(base::UniqueKey key, HKEY root, const Path& path, REGSAM access);

  base::CriticalSection lock_;
  const bool wow64_;
  AdministratorsDescriptor administrators_;

  base::UniqueKey key_;
  ReplacedDacl replaced_dacl_;
  HKEY root_ = nullptr;  // Null for an attached key.
  Path path_;
  REGSAM access_ = 0;  // 0 for an attached or a plainly opened key.
};

}  // namespace windows_system
