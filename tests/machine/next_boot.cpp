/*
 * Stands in for the system folder and for shutdown, and gives tests access to the BootExecute
 * value. The constructor prepares the folder and the source files before its hooks lead the
 * program there. Afterwards a test reads `shutdowns`, BootExecute and HasFiles to see what the
 * program has arranged.
 */
#include "tests/machine/next_boot.h"

#include <algorithm>

#include "base/handle.h"
#include "tests/support/process.h"

namespace machine {
namespace {

// Creates the key when it is missing, as the machine's registry starts out empty.
base::UniqueKey SessionManagerKey() {
  base::UniqueKey key;
  RegCreateKeyW(HKEY_LOCAL_MACHINE, NextBoot::kKey, key.put());
  return key;
}

}  // namespace

NextBoot::NextBoot(Machine&) {
  std::wstring home = test::ModulePath();
  // Keeps the trailing backslash, so that names can be appended directly.
  home.resize(home.rfind(L'\\') + 1);
  system_folder_ = home + L"system32";
  CreateDirectoryW(system_folder_.c_str(), nullptr);
  for (const wchar_t* name : kFiles) {
    // A copy left by an earlier run would make HasFiles true too soon. The source file beside the
    // program is then created empty, and its handle closes at the end of each round.
    DeleteFileW((system_folder_ + L'\\' + name).c_str());
    const base::UniqueHandle created{base::NullIfInvalid(
        CreateFileW((home + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))};
  }

  // The hooks hold `this`, so the object must not move. `hooks_` is the last member and thus
  // destroyed first, while the folder and the list still exist.
  hooks_ = {
      Intercept<decltype(GetSystemDirectoryW)>(
          L"kernel32.dll", "GetSystemDirectoryW",
          [this](auto, wchar_t* folder, UINT capacity) -> UINT {
            // The capacity includes the terminator, but the length returned on success does not.
            // For a folder of 20 characters, a capacity of 20 returns 21 and copies nothing, while
            // 21 copies it and returns 20.
            if (capacity <= system_folder_.size()) return system_folder_.size() + 1;
            lstrcpyW(folder, system_folder_.c_str());
            return system_folder_.size();
          }),
      Intercept<decltype(ExitWindowsEx)>(L"user32.dll", "ExitWindowsEx",
                                         [this](auto, UINT flags, DWORD reason) {
                                           shutdowns.push_back({flags, reason});
                                           return TRUE;
                                         }),
  };
}

std::wstring NextBoot::BootExecute() {
  std::wstring texts(4096, L'\0');
  DWORD size = texts.size() * sizeof(wchar_t);
  if (RegQueryValueExW(SessionManagerKey().get(), L"BootExecute", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(texts.data()), &size) != ERROR_SUCCESS) {
    return L"(missing)";
  }
  // The size comes back in bytes. A list with the one string "a" has 6 bytes, so 3 characters, and
  // reads "a||": one terminator for the string and one for the list.
  texts.resize(size / sizeof(wchar_t));
  std::ranges::replace(texts, L'\0', L'|');
  return texts;
}

void NextBoot::SetBootExecute(std::wstring texts, DWORD type) {
  // The caller writes every terminator itself, as in "a||", because the size passed on leaves out
  // the one that std::wstring adds.
  std::ranges::replace(texts, L'|', L'\0');
  RegSetValueExW(SessionManagerKey().get(), L"BootExecute", 0, type,
                 reinterpret_cast<const BYTE*>(texts.data()), texts.size() * sizeof(wchar_t));
}

// Looks only for the names; what the files contain is not compared.
bool NextBoot::HasFiles() const {
  return std::ranges::all_of(kFiles, [this](const wchar_t* name) {
    return GetFileAttributesW((system_folder_ + L'\\' + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  });
}

}  // namespace machine
