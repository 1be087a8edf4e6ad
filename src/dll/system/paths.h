// Paths as texts, and the folders that the library needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/nt.h"

inline constexpr std::wstring_view kNtPrefix = L"\\??\\";

// "C:\x" and "\\?\C:\x" give "\??\C:\x", and "\\server\x" gives "\??\UNC\server\x". Any other text
// stays as it is.
std::wstring MakeNtPath(std::wstring_view path);

// Whether the text names a place in a file system by its whole path: "C:\x", "\\server\share",
// "\\?\C:\x", "\\?\UNC\server\share" or "\\?\Volume{...}\x". A relative path, a bare drive such as
// "C:", or a device such as "\\?\PhysicalDrive0" would name something else behind the NT prefix.
bool IsFullPath(std::wstring_view path);

// The same within a buffer. False, with the text unchanged, when there is nothing to change or the
// result and its terminator do not fit `capacity` characters.
bool MakeNtPathInPlace(wchar_t* text, size_t capacity);

// An NT path as the user knows it: without its prefix, and a network path with two backslashes.
std::wstring MakeDosPath(std::wstring_view nt_path);

// The spelling in which Win32 takes a full path of any length and leaves its names as they are.
std::wstring MakeExtendedPath(std::wstring_view path);

std::wstring WithTrailingBackslash(std::wstring_view path);
std::wstring_view WithoutTrailingBackslashes(std::wstring_view path);

// Replaces the name of a symbolic link object by its target until it names no link any more. False,
// with the name unchanged, when a target cannot be read or does not fit, and on a cycle.
bool ResolveSymbolicLinks(wchar_t* name, size_t capacity);

struct PathParts {
  std::wstring folder;
  std::wstring name;
};

// Splits at the last backslash. A path without one is all name.
PathParts SplitPath(std::wstring_view path);
void SplitPathText(std::wstring_view path, std::wstring& folder, std::wstring& name);

// A path that is neither a network path nor begins at a drive's root is put below the base folder.
std::wstring MakeAbsolutePath(std::wstring_view path, std::wstring_view base_folder);

struct CommandLine {
  std::wstring program;  // Without its quotes.
  std::wstring arguments;
};

// Nothing when a quote in the program's name is not closed.
std::optional<CommandLine> SplitCommandLine(std::wstring_view line);

// Each of these is empty when Windows does not tell.
const std::wstring& GetWindowsFolder();
const std::wstring& GetSystemFolder();
const std::wstring& GetHostFolder();
std::wstring GetModulePath(HMODULE module);
