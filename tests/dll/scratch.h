// Files and registry keys for tests that need no disk of their own.
#pragma once

#include <string>

#include "base/handle.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/test.h"

namespace test {

// A new folder beside the test program, with a trailing backslash.
inline std::wstring NewFolder() {
  static int count = 0;
  const std::wstring folder =
      base::Format(L"%s.%lu.%d\\", ModulePath().c_str(), GetCurrentProcessId(), ++count);
  REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
  return folder;
}

inline base::UniqueHandle Open(const std::wstring& path, DWORD access, DWORD share, DWORD how) {
  base::UniqueHandle file{
      base::NullIfInvalid(CreateFileW(path.c_str(), access, share, nullptr, how, 0, nullptr))};
  REQUIRE_MESSAGE(file, path);
  return file;
}

inline std::wstring PutFile(const std::wstring& path, std::string_view content = "content") {
  DWORD written = 0;
  WriteFile(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS).get(), content.data(), content.size(),
            &written, nullptr);
  return path;
}

inline std::string FileContent(const std::wstring& path) {
  const auto file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  std::string content(GetFileSize(file.get(), nullptr), '\0');
  DWORD read = 0;
  ReadFile(file.get(), content.data(), content.size(), &read, nullptr);
  return content;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Below HKEY_LOCAL_MACHINE.
inline bool HasKey(const std::wstring& path) {
  base::UniqueKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

inline bool HasValue(const std::wstring& key, const wchar_t* name) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

}  // namespace test
