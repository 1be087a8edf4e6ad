// From the paths that callers hold to those that the native interface takes.
#pragma once

#include <string>
#include <string_view>

#include "base/nt.h"
#include "sdk/foundation/ustring.h"

namespace windows_system {

inline constexpr std::wstring_view kNtPrefix = L"\\??\\";
inline constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
inline constexpr std::wstring_view kDevicePrefix = L"\\Device\\";

// A relative path as seen from the current directory. Empty for any other path.
struct RelativeName {
  basement::CUString name;
  HANDLE containing_directory = nullptr;  // The process's own; not to be closed.
};

// Takes DOS, UNC, relative and NT paths, also in double quotes. A path that begins with one of the
// three prefixes above stays as it is. The caller releases the result with RtlFreeUnicodeString;
// `file_part` points into it, and is null unless the system did the translation.
NTSTATUS ToNtPath(const wchar_t* path, UNICODE_STRING* nt_path, const wchar_t** file_part = nullptr,
                  RelativeName* relative = nullptr);

// Leaves `nt_path` empty on failure.
NTSTATUS ToNtPathString(const basement::CUString& path, basement::CUString* nt_path,
                        RelativeName* relative = nullptr);

// `access_counts` is the answer for a path that is protected or busy.
bool PathExists(const basement::CUString& path, bool access_counts);

// The part that names the volume: "\??\C:" of "\??\C:\dir\file".
bool SplitVolumeRoot(const basement::CUString& path, basement::CUString* root);

// The part below the volume: "dir\file" of "\??\C:\dir\file", or with `name_only` "file".
bool SplitPathInVolume(const basement::CUString& path, bool name_only, basement::CUString* rest);

// The system's own translation of a DOS path, with no rule of ours. Empty when it refuses.
std::wstring FromDosPath(const std::wstring& path);
// "\??\C:" for "\\?\C:". A path that begins otherwise stays as it is.
std::wstring WithNtPrefix(std::wstring_view path);
// The path without the pair of double quotes around it, if it has one.
std::wstring_view Unquoted(std::wstring_view path);

// Whether the path begins as "C:\" does.
bool StartsWithDriveRoot(std::wstring_view path);

// The path, ending in a backslash.
std::wstring AsFolder(std::wstring_view path);

// What follows the last backslash; the whole path when it has none.
std::wstring_view LastComponent(std::wstring_view path);

}  // namespace windows_system
