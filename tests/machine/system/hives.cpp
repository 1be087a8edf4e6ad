#include "tests/machine/system/hives.h"

namespace machine {

Hives::Hives(Machine&)
    : save_(Intercept<decltype(RegSaveKeyW)>(
          L"advapi32.dll", "RegSaveKeyW",
          [](auto original, HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES security) -> LSTATUS {
            if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) return ERROR_ALREADY_EXISTS;
            return original(key, file, security);
          })) {}

}  // namespace machine
