// The access lists of registry keys. Results are Windows errors unless they are NTSTATUS.
#pragma once

#include "base/bytes.h"
#include "base/handle.h"

namespace windows_system {

// A self-relative descriptor with the key's DACL; empty on failure.
LONG ReadKeyDacl(HKEY key, base::Bytes* descriptor);

// A descriptor whose DACL grants the administrators everything, and nobody else anything.
class AdministratorsDescriptor {
 public:
  AdministratorsDescriptor() = default;
  AdministratorsDescriptor(const AdministratorsDescriptor&) = delete;
  AdministratorsDescriptor& operator=(const AdministratorsDescriptor&) = delete;

  // Does its work once.
  NTSTATUS Build();
  PSECURITY_DESCRIPTOR get() { return &descriptor_; }

 private:
  base::Bytes acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

// Gives a key another DACL for a while. It keeps a handle of its own, since neither the new DACL
// nor the caller's handle need allow putting the old one back.
class ReplacedDacl {
 public:
  ReplacedDacl() = default;
  ~ReplacedDacl() { Restore(); }

  // `view` is KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0.
  LONG Replace(HKEY root, const wchar_t* path, REGSAM view, PSECURITY_DESCRIPTOR descriptor);
  LONG Restore();
  // Leaves the key with the DACL that it has now.
  void Forget() { key_.reset(); }

 private:
  base::UniqueKey key_;
  base::Bytes saved_;
};

}  // namespace windows_system
