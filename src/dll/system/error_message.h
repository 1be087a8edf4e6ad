#pragma once

#include <optional>
#include <string>

#include "base/nt.h"

// The system's text for a Windows error number, in the user's language and without its line end.
std::optional<std::wstring> SystemErrorMessage(DWORD error);
