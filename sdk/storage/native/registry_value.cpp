#include "sdk/storage/native/registry_value.h"

#include <algorithm>

namespace windows_system {

CRegistryValue::CRegistryValue(const basement::CUString& name, DWORD type, base::ByteSpan data)
    : name_(name), type_(type), data_(data.begin(), data.end()) {}

CRegistryValue::CRegistryValue(const basement::CUString& name, const basement::CUString& text)
    : CRegistryValue(name, REG_SZ,
                     base::AsBytes(text.c_str(), (text.GetLength() + 1) * sizeof(wchar_t))) {}

void CRegistryValue::SetData(base::ByteSpan data) {
  if (!data.empty()) data_ = base::Bytes(data.begin(), data.end());
}

void CRegistryValue::GetData(base::MutableByteSpan destination) const {
  std::ranges::fill(destination, 0);
  std::copy_n(data_.begin(), std::min(data_.size(), destination.size()), destination.begin());
}

basement::CUString CRegistryValue::GetText() const {
  return base::ByteReader{data_}.TerminatedTextAt(0);
}

}  // namespace windows_system
