#include "engine/io/links.h"

#include "engine/io/file_info.h"
#include "engine/io/sync_io.h"

namespace engine {
namespace {

NTSTATUS OpenEntryItself(base::UniqueHandle* entry, const Location& path) {
  return SyncCreateFile(entry, path,
                        {FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                         FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT});
}

}  // namespace

bool IsLink(HANDLE entry, ULONG attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFORMATION info{};
  const NTSTATUS status =
      SyncQueryInformation(entry, nullptr, &info, sizeof info, FileAttributeTagInformation);
  return !NT_SUCCESS(status) || info.ReparseTag == 0 || IsReparseTagNameSurrogate(info.ReparseTag);
}

bool IsLink(HANDLE entry) {
  // Without the attributes, the tag alone decides.
  FILE_BASIC_INFORMATION info{};
  const bool known = NT_SUCCESS(GetBasicInformation(entry, &info));
  return IsLink(entry, known ? info.FileAttributes : FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsReparsePoint(HANDLE entry) {
  FILE_BASIC_INFORMATION info{};
  return NT_SUCCESS(GetBasicInformation(entry, &info)) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsReparsePointALink(const Location& path) {
  base::UniqueHandle entry;
  return !NT_SUCCESS(OpenEntryItself(&entry, path)) ||
         IsLink(entry.get(), FILE_ATTRIBUTE_REPARSE_POINT);
}

NTSTATUS TestForLink(const Location& path, bool* is_link) {
  base::UniqueHandle entry;
  const NTSTATUS status = OpenEntryItself(&entry, path);
  *is_link = NT_SUCCESS(status) && IsLink(entry.get());
  return status;
}

}  // namespace engine
