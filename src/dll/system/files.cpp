#include "src/dll/system/files.h"

#include "src/dll/system/folder_walk.h"
#include "src/dll/system/paths.h"
#include "src/dll/system/text_utilities.h"

namespace {

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool DeleteEntry(std::wstring_view path, BOOL(WINAPI* remove)(const wchar_t*)) {
  const std::wstring extended = MakeExtendedPath(path);
  ClearFileAttributes(extended, FILE_ATTRIBUTE_READONLY);
  return remove(extended.c_str()) != FALSE;
}

}  // namespace

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileCanBeOpened(const std::wstring& path) {
  return static_cast<bool>(OpenFileForReading(path, kShareReadWrite));
}

bool FileHasUtf16Bom(const std::wstring& path) {
  const base::UniqueHandle file = OpenFileForReading(path, kShareReadWrite);
  wchar_t first = 0;
  DWORD read = 0;
  return file && ReadFile(file.get(), &first, sizeof first, &read, nullptr) &&
         first == kByteOrderMark;
}

std::optional<uint32_t> GetFileSize32(const std::wstring& path) {
  const std::optional<uint64_t> size = GetFileSize64(path);
  if (!size || *size > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*size);
}

std::optional<uint64_t> GetFileSize64(const std::wstring& path) {
  const base::UniqueHandle file = OpenFileForReading(path, 0);
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return std::nullopt;
  return size.QuadPart;
}

bool ClearFileAttributes(const std::wstring& path, DWORD attributes) {
  const DWORD present = GetFileAttributesW(path.c_str());
  if (present == INVALID_FILE_ATTRIBUTES) return false;
  return (present & attributes) == 0 || SetFileAttributesW(path.c_str(), present & ~attributes);
}

base::UniqueHandle OpenFileForReading(const std::wstring& path, DWORD share_mode) {
  return base::UniqueHandle{base::NullIfInvalid(
      CreateFileW(path.c_str(), GENERIC_READ, share_mode, nullptr, OPEN_EXISTING, 0, nullptr))};
}

base::UniqueHandle CreateFileKeepingAttributes(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = FILE_ATTRIBUTE_NORMAL;
  return base::UniqueHandle{base::NullIfInvalid(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr))};
}

bool WriteBytes(HANDLE file, base::ByteSpan bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), bytes.size(), &written, nullptr) && written == bytes.size();
}

bool WriteWideText(HANDLE file, std::wstring_view text) {
  return WriteBytes(file, base::AsBytes(text.data(), text.size() * sizeof(wchar_t)));
}

bool CreateDirectoryTree(std::wstring_view path, bool recursive) {
  constexpr size_t kMaxLength = MAX_PATH + 1;
  const std::wstring folder{WithoutTrailingBackslashes(path)};
  if (folder.empty() || folder.size() > kMaxLength) return false;

  const auto create = [&] {
    return CreateDirectoryW(folder.c_str(), nullptr) || IsDirectory(folder);
  };
  return create() || (recursive && CreateDirectoryTree(SplitPath(folder).folder, true) && create());
}

void ListFolder(std::wstring_view folder, const FolderListing& wanted,
                std::vector<std::wstring>& paths) {
  const auto add = [&](const FolderEntry& entry) {
    if (entry.is_folder() ? wanted.folders : wanted.files) paths.push_back(entry.path());
    return WalkStep::kNext;
  };
  const std::wstring pattern = wanted.pattern.empty() ? L"*" : wanted.pattern;
  WalkFolder(folder, add, {}, pattern);
  if (wanted.depth == 0) return;

  unsigned depth = 0;
  const auto enter = [&](const FolderEntry& entry) {
    if (!entry.is_folder() || entry.is_link() || depth == wanted.depth) return WalkStep::kNext;
    ++depth;
    WalkFolder(entry.path(), add, {}, pattern);
    return WalkStep::kEnter;
  };
  WalkFolder(folder, enter, [&](const std::wstring&) { --depth; });
}

bool DeleteFolderTree(const std::wstring& folder) {
  const auto delete_file = [](const FolderEntry& entry) {
    if (!entry.is_folder()) DeleteEntry(entry.path(), DeleteFileW);
    return WalkStep::kEnter;
  };
  const auto delete_folder = [](const std::wstring& path) {
    return DeleteEntry(path, RemoveDirectoryW);
  };
  if (!IsLink(folder)) WalkFolder(folder, delete_file, delete_folder);
  return delete_folder(folder);  // Fails when anything below is left.
}
