// The version of Windows; 4.0 where the system does not tell.
#pragma once

#include <cstdint>

namespace engine {

uint32_t GetNtMajorVersion();
uint32_t GetNtMinorVersion();
bool IsXpOrLater();
// From Vista on, the sectors of a mounted file system cannot be written through its volume.
bool IsVistaOrLater();

}  // namespace engine
