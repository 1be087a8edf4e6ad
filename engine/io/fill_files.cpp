#include "engine/io/fill_files.h"

#include <atomic>

#include "base/text.h"
#include "engine/io/open.h"
#include "engine/paths.h"

namespace engine {
namespace {

struct FillKind {
  std::wstring_view stem;
  std::wstring_view extension;
  ULONG options;
  // Rises whenever a name is taken, so that leftovers are tried only once in a process.
  std::atomic<uint64_t> counter = 0;
};

constinit FillKind fill_folders{L"KVQXRUBBERC", L"", kFolderOptions};
constinit FillKind fill_files{L"KVQXRUBBER", L".BIN", kFileOptions};

std::wstring PathFor(const FillKind& kind, std::wstring_view folder, uint64_t number) {
  std::wstring path{WithoutTrailingBackslash(folder)};
  path.append(L"\\").append(kind.stem);
  if (number != 0) path += base::Format(L"%I64u", number);
  return path.append(kind.extension);
}

// Whatever becomes of the calls that are to delete it, the object goes when its last handle closes.
NTSTATUS CreateUnderFreeName(base::UniqueHandle* handle, FillKind& kind, std::wstring_view folder,
                             uint64_t index, std::wstring* created) {
  if (folder.empty()) return STATUS_INVALID_PARAMETER;
  const OpenMode mode{kFullAccess, 0, kind.options | FILE_DELETE_ON_CLOSE, FILE_CREATE,
                      FILE_ATTRIBUTE_NORMAL};
  for (;; ++kind.counter) {
    std::wstring path = PathFor(kind, folder, index + kind.counter);
    const NTSTATUS status = SyncCreateFile(handle, path, mode);
    if (status == STATUS_OBJECT_NAME_COLLISION) continue;
    if (created) *created = std::move(path);
    return status;
  }
}

}  // namespace

NTSTATUS CreateFillDirectory(base::UniqueHandle* folder, std::wstring* path,
                             std::wstring_view volume_path) {
  return CreateUnderFreeName(folder, fill_folders, volume_path, 0, path);
}

NTSTATUS CreateFillFile(base::UniqueHandle* file, std::wstring_view folder_path, std::wstring* path,
                        uint64_t index) {
  return CreateUnderFreeName(file, fill_files, folder_path, index, path);
}

}  // namespace engine
