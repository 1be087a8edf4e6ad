// The store's settings, in the key below HKEY_LOCAL_MACHINE that "ProcessRegistryBaseKey" names.
#pragma once

#include "sdk/foundation/ustring.h"

namespace pwdmgr::settings {

// The hexadecimal text of a longer keyword could not be read back.
inline constexpr size_t kMaxKeywordLength = UINT16_MAX / sizeof(wchar_t);

bool HaveBaseKey();

NTSTATUS ReadFilePath(basement::CUString* path);
NTSTATUS WriteFilePath(const basement::CUString& path);

// The keyword is stored encrypted with the build's key part and the public key.
NTSTATUS ReadKeyword(basement::CUString* keyword);
// Without a public key, the stored one serves, if there is one.
NTSTATUS WriteKeyword(const basement::CUString& keyword, const basement::CUString& public_key);

}  // namespace pwdmgr::settings
