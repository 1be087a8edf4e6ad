#include "engine/io/streams.h"

#include <cstddef>

#include "engine/io/growing_query.h"
#include "engine/io/sync_io.h"

namespace engine {
namespace {

constexpr size_t kStreamListStep = 1024;
constexpr std::wstring_view kUnnamedStream = L"::$DATA";

NTSTATUS ParseStreamList(base::ByteSpan list, StreamNames* names) {
  using Entry = FILE_STREAM_INFORMATION;
  base::ByteReader reader{list};
  for (uint64_t at = 0;;) {
    const auto next = reader.At<ULONG>(at + offsetof(Entry, NextEntryOffset));
    const auto length = reader.At<ULONG>(at + offsetof(Entry, StreamNameLength));
    std::wstring name = reader.TextAt(at + offsetof(Entry, StreamName), length);
    if (!reader.ok()) return STATUS_FILE_CORRUPT_ERROR;

    if (!name.empty() && name != kUnnamedStream) {
      // The name goes behind a path, and must not make it the path of another file.
      if (!name.starts_with(L':') || name.find(L'\\') != name.npos) {
        return STATUS_OBJECT_NAME_INVALID;
      }
      names->push_back(std::move(name));
    }
    if (next == 0) return STATUS_SUCCESS;
    at += next;
  }
}

}  // namespace

NTSTATUS ListNamedStreams(HANDLE file, StreamNames* names) {
  names->clear();
  base::Bytes list;
  const NTSTATUS status = QueryGrowing(list, kStreamListStep, [&](void* buffer, ULONG length) {
    return SyncQueryInformation(file, nullptr, buffer, length, FileStreamInformation);
  });
  // FAT calls the class of information an invalid parameter. So does a share with a buffer that has
  // grown too large, but by then it has shown that there are streams.
  const bool unknown_class = IsUnsupported(status) || status == STATUS_INVALID_PARAMETER;
  if (unknown_class && list.size() == kStreamListStep) return STATUS_SUCCESS;
  RETURN_IF_FAILED(status);
  return ParseStreamList(list, names);
}

NTSTATUS ListNamedStreams(const Location& object, StreamNames* names) {
  names->clear();
  base::UniqueHandle handle;
  RETURN_IF_FAILED(SyncCreateFile(
      &handle, object,
      {FILE_GENERIC_READ, kShareAll, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT}));
  return ListNamedStreams(handle.get(), names);
}

}  // namespace engine
