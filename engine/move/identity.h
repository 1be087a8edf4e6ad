// Whether two paths lead to one object. Drive letters, short names, links and shares all give a
// file more than one spelling, and a move must never take its source for an old destination.
#pragma once

#include <string_view>

#include "base/nt.h"

namespace engine {

// Whether a volume's device path is that of a network redirector, which all shares have in common.
bool IsNetworkDevice(std::wstring_view device_path);

// False too on a share that gives its files no numbers.
bool IsSameObject(HANDLE a, HANDLE b);
// Whether the two are known to be different objects. False too on a share that gives its files no
// numbers: there nothing tells them apart.
bool AreKnownToDiffer(HANDLE a, HANDLE b);
bool IsSameFolder(std::wstring_view a, std::wstring_view b);

// Whether `inner`, which need not exist yet, is the folder `outer` or lies below it.
bool LiesWithin(std::wstring_view inner, std::wstring_view outer);

}  // namespace engine
