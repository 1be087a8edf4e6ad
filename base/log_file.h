// Opening a log file in a folder that other users may write too.
#pragma once

#include <string>

#include "base/handle.h"

namespace base {

// Opens the file to append to it, creating it when it is missing. Another user could have put a
// link to another file in its place, a second name of one, or a pipe that reads along, so a link
// is not followed, and only a plain file with one name is taken. Null on failure.
inline UniqueHandle OpenLogFileForAppending(const std::wstring& path, DWORD access, DWORD share,
                                            DWORD flags) {
  UniqueHandle file{NullIfInvalid(CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                                              flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))};
  if (!file) return file;
  IO_STATUS_BLOCK io{};
  FILE_STANDARD_INFORMATION standard{};
  FILE_BASIC_INFORMATION basic{};
  const bool plain = GetFileType(file.get()) == FILE_TYPE_DISK &&
                     NT_SUCCESS(NtQueryInformationFile(file.get(), &io, &standard, sizeof standard,
                                                       FileStandardInformation)) &&
                     NT_SUCCESS(NtQueryInformationFile(file.get(), &io, &basic, sizeof basic,
                                                       FileBasicInformation)) &&
                     standard.NumberOfLinks == 1 && !standard.Directory &&
                     (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (!plain) file.reset();
  return file;
}

}  // namespace base
