// Opening a log file in a folder that other users may write too.
#pragma once

#include <string>

#include "base/handle.h"
#include "base/scope_exit.h"

namespace base {

// Opens the file to append to it, creating it when it is missing. Another user could have put a
// link to another file in its place, a second name of one, or a pipe that reads along, so a link
// is opened itself and not followed, and only a plain file with one name is taken. `options` are
// added to those of the open, FILE_WRITE_THROUGH for instance. Null on failure.
//
// The open is a native one: the flag of CreateFileW that asks for the link itself is not honoured
// by every implementation of it, and a link that is followed would pass the checks below.
inline UniqueHandle OpenLogFileForAppending(const std::wstring& path, ACCESS_MASK access,
                                            ULONG share, ULONG options) {
  UNICODE_STRING nt_path{};
  // Only the lowest byte of the result is defined.
  if (!static_cast<BOOLEAN>(
          RtlDosPathNameToNtPathName_U(path.c_str(), &nt_path, nullptr, nullptr))) {
    return {};
  }
  const ScopeExit release{[&] { RtlFreeUnicodeString(&nt_path); }};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &nt_path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  UniqueHandle file;
  IO_STATUS_BLOCK io{};
  const NTSTATUS opened = NtCreateFile(
      file.put(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, share, FILE_OPEN_IF,
      options | FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (!NT_SUCCESS(opened)) return {};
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
