#pragma once

namespace basement {

// Writes to the debugger's output, formatted as by base::Format. Never throws, and keeps the
// thread's last Windows error.
void DebugTrace(const wchar_t* format, ...) noexcept;

}  // namespace basement
