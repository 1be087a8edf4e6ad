#include "engine/io/folder_reader.h"

#include <cstddef>

#include "base/arithmetic.h"
#include "engine/io/sync_io.h"
#include "engine/result.h"

namespace engine {

FolderReader::FolderReader() : buffer_(16 * base::kKiB) {}

NTSTATUS FolderReader::Next(HANDLE folder, bool restart, FolderEntry* entry) {
  using Record = FILE_DIRECTORY_INFORMATION;
  do {
    const NTSTATUS status = SyncQueryDirectory(folder, FileDirectoryInformation, buffer_.data(),
                                               buffer_.size(), nullptr, restart);
    if (status == STATUS_NO_MORE_ENTRIES || status == STATUS_NO_SUCH_FILE) {
      return STATUS_NO_MORE_FILES;
    }
    RETURN_UNLESS_SUCCESS(status);
    restart = false;

    base::ByteReader reader{buffer_};
    const auto record = reader.Read<Record>();
    entry->name = reader.TextAt(offsetof(Record, FileName), record.FileNameLength);
    entry->attributes = record.FileAttributes;
  } while (entry->name == L"." || entry->name == L"..");
  return STATUS_SUCCESS;
}

}  // namespace engine
