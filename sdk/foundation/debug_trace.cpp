#include "sdk/foundation/debug_trace.h"

#include <cstdarg>
#include <exception>

#include "base/text.h"

namespace basement {

void DebugTrace(const wchar_t* format, ...) noexcept {
  const DWORD last_error = GetLastError();
  va_list arguments;
  va_start(arguments, format);
  try {
    OutputDebugStringW(base::FormatV(format, arguments).c_str());
  } catch (const std::exception&) {
    OutputDebugStringW(format);
  }
  va_end(arguments);
  SetLastError(last_error);
}

}  // namespace basement
