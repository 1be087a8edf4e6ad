#pragma once

#include <string>

#include "base/handle.h"
#include "base/text.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace base {

// Adds a reference to the DLL that holds this code. A program needs none.
inline bool ReferenceOwnModule(UniqueModule* reference) {
  const auto own = reinterpret_cast<HMODULE>(&__ImageBase);
  if (own == GetModuleHandleW(nullptr)) return true;
  // Windows 2000 has no other way than to load it once more.
  std::wstring path(kMaxNtTextLength, L'\0');
  if (GetModuleFileNameW(own, path.data(), path.size()) == 0) return false;
  reference->reset(LoadLibraryW(path.c_str()));
  return reference->get() == own;
}

}  // namespace base
