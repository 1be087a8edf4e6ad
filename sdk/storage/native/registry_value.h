#pragma once

#include "base/bytes.h"
#include "base/nt.h"
#include "sdk/foundation/ustring.h"

namespace windows_system {

class CRegistryValue {
 public:
  CRegistryValue() = default;
  CRegistryValue(const basement::CUString& name, DWORD type, base::ByteSpan data);
  // A REG_SZ, with its terminator.
  CRegistryValue(const basement::CUString& name, const basement::CUString& text);

  void SetName(const basement::CUString& name) { name_ = name; }
  void SetType(DWORD type) { type_ = type; }
  // No bytes change nothing.
  void SetData(base::ByteSpan data);
  void Assign(const CRegistryValue& other) { *this = other; }

  // Copies as much as fits, and zeroes the rest of the destination.
  void GetData(base::MutableByteSpan destination) const;
  // The data as text, up to its first terminator, whatever the type says.
  basement::CUString GetText() const;

  const basement::CUString& name() const { return name_; }
  DWORD type() const { return type_; }
  base::ByteSpan data() const { return data_; }

 private:
  basement::CUString name_;
  DWORD type_ = REG_NONE;
  base::Bytes data_;
};

}  // namespace windows_system
