#include "src/dll/system/error_message.h"

#include "base/handle.h"

std::optional<std::wstring> SystemErrorMessage(DWORD error) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  base::UniqueLocal<wchar_t> buffer;
  const DWORD length = FormatMessageW(kFlags, nullptr, error, LANG_USER_DEFAULT,
                                      reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0) return std::nullopt;

  std::wstring message{buffer.get(), length};
  if (message.ends_with(L'\n')) message.pop_back();
  if (message.ends_with(L'\r')) message.pop_back();
  return message;
}
