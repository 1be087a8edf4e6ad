#pragma once

#include "base/nt.h"

// Writes at most 999 characters to the debugger. The format is that of base::Format.
void DebugPrint(const wchar_t* format, ...) noexcept;

// Makes the runtime's three standard streams write text to these handles, which stay the caller's.
bool RedirectStdHandles(HANDLE input, HANDLE output, HANDLE error);
