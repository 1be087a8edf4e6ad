#include "tests/machine/system/system_root.h"

#include <algorithm>

namespace machine {

// As Windows answers: the length without the terminator, or the room needed with it.
SystemRoot::SystemRoot(Machine&)
    : asking_(Intercept<decltype(GetSystemWindowsDirectoryW)>(
          L"kernel32.dll", "GetSystemWindowsDirectoryW",
          [this](auto original, LPWSTR buffer, UINT size) -> UINT {
            if (folder.empty()) return original(buffer, size);
            if (size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
            std::ranges::copy(folder, buffer);
            buffer[folder.size()] = L'\0';
            return static_cast<UINT>(folder.size());
          })) {}

}  // namespace machine
