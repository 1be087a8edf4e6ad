// Small things done to files and folders through Win32. Nothing here wipes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/handle.h"

bool FileExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool FileCanBeOpened(const std::wstring& path);
bool FileHasUtf16Bom(const std::wstring& path);

// Nothing when the file is missing or in use, or its size does not fit the result.
std::optional<uint32_t> GetFileSize32(const std::wstring& path);
std::optional<uint64_t> GetFileSize64(const std::wstring& path);

bool ClearFileAttributes(const std::wstring& path, DWORD attributes);

base::UniqueHandle OpenFileForReading(const std::wstring& path, DWORD share_mode);

// Creates or overwrites a file for writing.
base::UniqueHandle CreateFileKeepingAttributes(const std::wstring& path);

bool WriteBytes(HANDLE file, base::ByteSpan bytes);

// Writes the characters without a terminator.
bool WriteWideText(HANDLE file, std::wstring_view text);

// True when the folder exists afterwards. `recursive` creates missing parents too.
bool CreateDirectoryTree(std::wstring_view path, bool recursive);

struct FolderListing {
  std::wstring pattern = {};  // Empty: everything.
  bool files = true;
  bool folders = true;
  unsigned depth = 0;  // The levels of subfolders to enter, whatever their names.
};

// Adds the full paths of the wanted entries to `paths`.
void ListFolder(std::wstring_view folder, const FolderListing& wanted,
                std::vector<std::wstring>& paths);

// True when everything was deleted. A junction or link goes, and what it leads to stays.
bool DeleteFolderTree(const std::wstring& folder);
