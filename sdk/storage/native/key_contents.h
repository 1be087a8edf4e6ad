// What an open registry key holds. Results are Windows errors.
#pragma once

#include <vector>

#include "sdk/storage/native/registry_value.h"

namespace windows_system {

// Both append, in the registry's order.
LONG ReadKeyValues(HKEY key, std::vector<CRegistryValue>* values);
LONG ReadSubkeyNames(HKEY key, std::vector<basement::CUString>* names);

LONG WriteKeyValue(HKEY key, const CRegistryValue& value);

// Copies values and subkeys. STATUS_REQUEST_ABORTED when it is cancelled. While a source key is
// read it has the DACL of `descriptor`, if there is one and the caller may set it.
LONG CopyKeyInternal(HKEY root, const basement::CUString& source, const basement::CUString& target,
                     PSECURITY_DESCRIPTOR descriptor);

}  // namespace windows_system
