#include "engine/move/copy.h"

#include <algorithm>
#include <vector>

#include "engine/files/data_ranges.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/io/sectors.h"
#include "engine/io/streams.h"
#include "engine/io/volume.h"
#include "engine/paths.h"

namespace engine {
namespace {

// Read-only is not among them: it would keep the named streams out.
constexpr ULONG kAttributesAtCreation =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED;

bool LacksNamedStreams(std::wstring_view volume_path) {
  base::UniqueHandle volume;
  FileSystemInfo file_system;
  return !volume_path.empty() &&
         NT_SUCCESS(
             SyncCreateFile(&volume, volume_path,
                            {FILE_READ_DATA | SYNCHRONIZE, kShareReadWrite, kFileOptions})) &&
         NT_SUCCESS(GetFileSystemInfo(volume.get(), &file_system)) &&
         !(file_system.attributes & FILE_NAMED_STREAMS);
}

// A copy is always a new file: whatever someone has put at its name meanwhile, be it a link or
// another name of some file, makes the copy fail rather than be opened and written into.
NTSTATUS CreateCopy(base::UniqueHandle* copy, const Location& path,
                    const FILE_BASIC_INFORMATION& info) {
  const ULONG attributes = info.FileAttributes & kAttributesAtCreation;
  return SyncCreateFile(copy, path,
                        {.access = kReadWriteAccess,
                         .share = kShareReadWrite,
                         .options = kFileOptions | FILE_NO_INTERMEDIATE_BUFFERING |
                                    FILE_SEQUENTIAL_ONLY | FILE_WRITE_THROUGH,
                         .disposition = FILE_CREATE,
                         .attributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL});
}

NTSTATUS CopyRange(CEraseContext& context, HANDLE source, HANDLE copy, ByteRange range) {
  uint8_t* const buffer = context.copy_buffer.data();
  const uint64_t end = range.offset + range.length;
  for (uint64_t offset = range.offset; offset < end;) {
    const auto data = static_cast<ULONG>(std::min<uint64_t>(end - offset, kCopyBufferSize));
    const auto chunk = static_cast<ULONG>(base::RoundUp<uint64_t>(data, kLargestSector));
    IO_STATUS_BLOCK io{};
    RETURN_IF_FAILED(SyncReadFile(source, &io, buffer, chunk, offset));
    if (io.Information < data) return STATUS_END_OF_FILE;
    // What is left of another file in the buffer must not end up in this one's slack.
    std::fill(buffer + data, buffer + chunk, 0);
    RETURN_IF_FAILED(SyncWriteFile(copy, nullptr, buffer, chunk, offset));

    offset += chunk;
    context.bytes_done += data;  // What the rounding adds is not part of the file.
    RETURN_UNLESS_SUCCESS(context.ReportStatus(STATUS_SUCCESS));
  }
  return STATUS_SUCCESS;
}

// A sparse source keeps its holes where the copy can have them too, and is otherwise written out
// in full.
std::vector<ByteRange> RangesToCopy(HANDLE source, ULONG attributes, HANDLE copy, uint64_t size) {
  IO_STATUS_BLOCK io{};
  const bool sparse =
      (attributes & FILE_ATTRIBUTE_SPARSE_FILE) &&
      NT_SUCCESS(SyncFsControl(copy, &io, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0)) &&
      // What an old copy held must not show through the holes.
      NT_SUCCESS(SetEndOfFile(copy, 0));
  if (!sparse) return {{0, size}};

  std::vector<ByteRange> ranges = FindDataRanges(source, size);
  for (ByteRange& range : ranges) {
    range.offset = std::min(range.offset, size);
    range.length = std::min(range.length, size - range.offset);
  }
  return ranges;
}

// Creates the stream's copy at `destination` and hands it out once its content is on the disk.
NTSTATUS CopyCurrentStream(CEraseContext& context, const Location& stream,
                           const Location& destination, base::UniqueHandle* copy) {
  if (!context.AllocWorkBuffers(WorkBuffers::kSmallAndCopy)) return STATUS_INSUFFICIENT_RESOURCES;
  base::UniqueHandle source;
  RETURN_IF_FAILED(OpenFile(&source, stream, FileAccess::kRead));
  // Unknown attributes give a plain copy.
  FILE_BASIC_INFORMATION info{};
  GetBasicInformation(source.get(), &info);
  RETURN_IF_FAILED(CreateCopy(copy, destination, info));

  uint64_t size = 0;
  RETURN_IF_FAILED(GetEndOfFile(source.get(), &size));
  const std::vector<ByteRange> ranges =
      RangesToCopy(source.get(), info.FileAttributes, copy->get(), size);
  RETURN_IF_FAILED(SetEndOfFile(copy->get(), size));
  context.bytes_total = size;
  for (const ByteRange& range : ranges) {
    RETURN_UNLESS_SUCCESS(CopyRange(context, source.get(), copy->get(), range));
  }
  RETURN_IF_FAILED(SetEndOfFile(copy->get(), size));
  RETURN_IF_FAILED(FlushIfSupported(copy->get()));

  // What someone has appended meanwhile would be wiped without having been copied.
  uint64_t size_now = 0;
  RETURN_IF_FAILED(GetEndOfFile(source.get(), &size_now));
  return size_now == size ? STATUS_SUCCESS : STATUS_SHARING_VIOLATION;
}

// Begins the report of one stream's copy.
void BeginStream(CEraseContext& context, std::wstring_view source_path,
                 std::wstring_view stream_name) {
  context.BeginObject(Operation::kMove, source_path, kCopyPass);
  context.current_path += stream_name;
}

// What is wiped after a copy must be what was copied.
constexpr NTSTATUS kChangedMeanwhile = STATUS_SHARING_VIOLATION;

// By a handle that keeps nobody from writing.
NTSTATUS LengthOf(const Location& stream_path, uint64_t* length) {
  base::UniqueHandle stream;
  RETURN_IF_FAILED(SyncCreateFile(&stream, stream_path,
                                  {FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT}));
  return GetEndOfFile(stream.get(), length);
}

NTSTATUS HasCopyOfItsLength(const Location& source, std::wstring_view copy) {
  uint64_t source_length = 0;
  uint64_t copy_length = 0;
  RETURN_IF_FAILED(LengthOf(source, &source_length));
  const NTSTATUS status = LengthOf(copy, &copy_length);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return kChangedMeanwhile;
  RETURN_IF_FAILED(status);
  return source_length == copy_length ? STATUS_SUCCESS : kChangedMeanwhile;
}

// FILE_NAMED_STREAMS and its kin, of the file system that holds the object.
NTSTATUS FileSystemOf(const Location& object, ULONG* attributes) {
  base::UniqueHandle handle;
  RETURN_IF_FAILED(SyncCreateFile(&handle, object,
                                  {FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT}));
  FileSystemInfo file_system;
  RETURN_IF_FAILED(GetFileSystemInfo(handle.get(), &file_system));
  *attributes = file_system.attributes;
  return STATUS_SUCCESS;
}

// The audit list is left out: reading it takes a privilege that a mover seldom has.
constexpr SECURITY_INFORMATION kCarriedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

NTSTATUS QuerySecurity(HANDLE object, base::Bytes* descriptor) {
  ULONG needed = 0;
  NTSTATUS status = NtQuerySecurityObject(object, kCarriedParts, nullptr, 0, &needed);
  // A descriptor may grow between the two calls.
  for (int attempt = 0; attempt < 3 && status == STATUS_BUFFER_TOO_SMALL; ++attempt) {
    descriptor->resize(needed);
    status = NtQuerySecurityObject(object, kCarriedParts, descriptor->data(), needed, &needed);
  }
  return status;
}

// Those of the carried parts that the descriptor holds.
NTSTATUS PartsOf(base::ByteSpan descriptor, SECURITY_INFORMATION* parts) {
  base::ByteReader reader{descriptor};
  const auto control = reader.At<uint16_t>(offsetof(SECURITY_DESCRIPTOR_RELATIVE, Control));
  const auto owner = reader.At<ULONG>(offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner));
  const auto group = reader.At<ULONG>(offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group));
  if (!reader.ok() || !(control & SE_SELF_RELATIVE)) return STATUS_INVALID_SECURITY_DESCR;
  *parts = (owner != 0 ? OWNER_SECURITY_INFORMATION : 0) |
           (group != 0 ? GROUP_SECURITY_INFORMATION : 0) |
           (control & SE_DACL_PRESENT ? DACL_SECURITY_INFORMATION : 0);
  return STATUS_SUCCESS;
}

// Through a handle of its own on the copy that is open, with the rights that this takes.
NTSTATUS SetSecurity(HANDLE copy, ACCESS_MASK access, SECURITY_INFORMATION parts,
                     base::Bytes& descriptor) {
  base::UniqueHandle handle;
  RETURN_IF_FAILED(SyncCreateFile(&handle, {copy, L""},
                                  {access | SYNCHRONIZE, kShareAll, FILE_SYNCHRONOUS_IO_NONALERT}));
  return NtSetSecurityObject(handle.get(), parts, descriptor.data());
}

NTSTATUS Inspect(const Location& path, FILE_BASIC_INFORMATION* info, StreamNames* streams) {
  base::UniqueHandle file;
  RETURN_IF_FAILED(OpenFile(&file, path, FileAccess::kRead));
  RETURN_IF_FAILED(GetBasicInformation(file.get(), info));
  return ListNamedStreams(file.get(), streams);
}

// The object itself, named without a trailing backslash, so that a stream's name can follow.
Location Bare(const Location& object) {
  return {object.root, WithoutTrailingBackslash(object.name)};
}

// A stream of an object, in the same folder as the object.
struct StreamOf {
  StreamOf(const Location& object, std::wstring_view stream)
      : root(object.root),
        name(std::wstring{WithoutTrailingBackslash(object.name)}.append(stream)) {}
  Location at() const { return {root, name}; }

  HANDLE root;
  std::wstring name;
};

}  // namespace

NTSTATUS CopyFileWithStreams(CEraseContext& context, std::wstring_view destination_volume,
                             const Location& source, std::wstring_view source_path,
                             std::wstring_view destination) {
  FILE_BASIC_INFORMATION info{};
  StreamNames streams;
  RETURN_IF_FAILED(Inspect(source, &info, &streams));
  if (!streams.empty() && LacksNamedStreams(destination_volume)) streams.clear();

  // The named streams, the descriptor and the times go to the copy that this handle has made, not
  // to whatever has its name by then.
  base::UniqueHandle copy;
  BeginStream(context, source_path, {});
  RETURN_UNLESS_SUCCESS(CopyCurrentStream(context, source, destination, &copy));
  for (const std::wstring& stream : streams) {
    RETURN_UNLESS_SUCCESS(CopyStream(context, source, source_path, copy.get(), stream));
  }
  RETURN_IF_FAILED(CopySecurity(source, copy.get()));
  // A file system that cannot hold these times or attributes has still received the file.
  SetBasicInformation(copy.get(), info);
  return STATUS_SUCCESS;
}

NTSTATUS CopyFolderStreams(CEraseContext& context, const Location& source,
                           std::wstring_view source_path, HANDLE mirror) {
  StreamNames streams;
  {
    base::UniqueHandle folder;
    RETURN_IF_FAILED(OpenDirectory(&folder, source, FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
    RETURN_IF_FAILED(ListNamedStreams(folder.get(), &streams));
  }
  if (streams.empty()) return STATUS_SUCCESS;
  FileSystemInfo file_system;
  RETURN_IF_FAILED(GetFileSystemInfo(mirror, &file_system));
  if (!(file_system.attributes & FILE_NAMED_STREAMS)) return STATUS_SUCCESS;

  // A stream is named behind the folder's name, not behind its backslash.
  const std::wstring_view from = WithoutTrailingBackslash(source_path);
  for (const std::wstring& stream : streams) {
    RETURN_UNLESS_SUCCESS(CopyStream(context, source, from, mirror, stream));
  }
  return STATUS_SUCCESS;
}

NTSTATUS CopySecurity(const Location& source, HANDLE copy) {
  const Location from = Bare(source);
  ULONG source_file_system = 0;
  FileSystemInfo copy_file_system;
  RETURN_IF_FAILED(FileSystemOf(from, &source_file_system));
  RETURN_IF_FAILED(GetFileSystemInfo(copy, &copy_file_system));
  if (!(source_file_system & copy_file_system.attributes & FILE_PERSISTENT_ACLS)) {
    return STATUS_SUCCESS;
  }

  base::Bytes descriptor;
  {
    base::UniqueHandle object;
    RETURN_IF_FAILED(SyncCreateFile(&object, from,
                                    {READ_CONTROL | SYNCHRONIZE, kShareAll,
                                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT}));
    RETURN_IF_FAILED(QuerySecurity(object.get(), &descriptor));
  }
  SECURITY_INFORMATION parts = 0;
  RETURN_IF_FAILED(PartsOf(descriptor, &parts));
  if (parts == 0) return STATUS_SUCCESS;
  const NTSTATUS status = SetSecurity(copy, WRITE_OWNER | WRITE_DAC, parts, descriptor);
  // Without the right to give the copy another owner, it keeps the mover's, and the access list.
  if (NT_SUCCESS(status) || !(parts & DACL_SECURITY_INFORMATION)) return status;
  return SetSecurity(copy, WRITE_DAC, DACL_SECURITY_INFORMATION, descriptor);
}

NTSTATUS CompareWithCopy(const Location& source, std::wstring_view copy) {
  const Location from = Bare(source);
  const std::wstring_view to = WithoutTrailingBackslash(copy);
  if (!IsFolderPath(copy)) RETURN_IF_FAILED(HasCopyOfItsLength(from, to));
  ULONG copy_file_system = 0;
  RETURN_IF_FAILED(FileSystemOf(to, &copy_file_system));
  if (!(copy_file_system & FILE_NAMED_STREAMS)) return STATUS_SUCCESS;

  StreamNames streams;
  RETURN_IF_FAILED(ListNamedStreams(from, &streams));
  for (const std::wstring& stream : streams) {
    RETURN_IF_FAILED(HasCopyOfItsLength(StreamOf(from, stream).at(), std::wstring{to} + stream));
  }
  return STATUS_SUCCESS;
}

NTSTATUS CopyStream(CEraseContext& context, const Location& source, std::wstring_view source_path,
                    HANDLE copy_of_object, std::wstring_view stream_name) {
  BeginStream(context, source_path, stream_name);
  base::UniqueHandle stream;
  return CopyCurrentStream(context, StreamOf(source, stream_name).at(),
                           {copy_of_object, stream_name}, &stream);
}

}  // namespace engine
