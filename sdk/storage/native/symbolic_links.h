// The links of the object name space, drive letters above all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/system_object.h"

namespace windows_system {

// The bit of an upper-case letter in a mask of drives; 0 for any other character.
constexpr uint32_t DriveLetterBit(wchar_t letter) {
  return letter >= L'A' && letter <= L'Z' ? 1U << (letter - L'A') : 0;
}

// "\??\C:"
std::wstring DriveLetterLink(wchar_t letter);

// Follows links to the first name that is none. Nothing for a link that cannot be read, or a cycle.
std::optional<std::wstring> FollowSymbolicLinks(std::wstring name);

// The same within a buffer, which a failure leaves as it was. A name that does not fit is one.
bool ResolveSymbolicLink(std::span<wchar_t> name);

// The first letter that leads to the device, or 0.
wchar_t DriveLetterOfDevice(const basement::CUString& device_name);

// The letters that exist: bit 0 for A.
uint32_t LogicalDriveMask(const CSystemObject& system);

}  // namespace windows_system
