#include "src/dll/system/debug_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>

#include "base/handle.h"

namespace {

bool Redirect(FILE* stream, HANDLE target) {
  base::UniqueHandle copy;
  if (!DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(), copy.put(), 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy.get()), _O_TEXT);
  if (descriptor == -1) return false;
  copy.release();

  // In a program without a console the stream has no descriptor until it is opened anew.
  const bool done = freopen("NUL", "w", stream) && _dup2(descriptor, _fileno(stream)) != -1;
  _close(descriptor);
  return done;
}

}  // namespace

void DebugPrint(const wchar_t* format, ...) noexcept {
  constexpr size_t kMaxLength = 999;
  wchar_t text[kMaxLength + 1] = {};
  va_list arguments;
  va_start(arguments, format);
  _vsnwprintf(text, kMaxLength, format, arguments);
  va_end(arguments);
  OutputDebugStringW(text);
}

bool RedirectStdHandles(HANDLE input, HANDLE output, HANDLE error) {
  return Redirect(stdin, input) && Redirect(stdout, output) && Redirect(stderr, error);
}
