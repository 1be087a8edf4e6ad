#include "engine/io/sync_io.h"

#include "base/text.h"

namespace engine {
namespace {

// Makes a native call with the caller's status block or a spare one, and sees it to its end.
template <typename NativeCall>
NTSTATUS Complete(HANDLE file, IO_STATUS_BLOCK* io, NativeCall call) {
  IO_STATUS_BLOCK spare{};
  if (!io) io = &spare;
  NTSTATUS status = call(io);
  if (status != STATUS_PENDING) return status;

  // An alert ends the wait, but not the request, which still owns the buffer and the block.
  do {
    status = NtWaitForSingleObject(file, TRUE, nullptr);
  } while (status == STATUS_ALERTED || status == STATUS_USER_APC);
  return NT_SUCCESS(status) ? io->Status : status;
}

LARGE_INTEGER Large(uint64_t value) { return {.QuadPart = static_cast<LONGLONG>(value)}; }

}  // namespace

NTSTATUS SyncCreateFile(base::UniqueHandle* handle, const Location& path, const OpenMode& mode) {
  if (!handle) return STATUS_INVALID_PARAMETER_1;
  if (!path.name.data()) return STATUS_INVALID_PARAMETER_2;
  base::ObjectName name{path.name, path.root};
  RETURN_IF_FAILED(name.status());

  HANDLE opened = nullptr;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = NtCreateFile(&opened, mode.access, name.get(), &io, nullptr, mode.attributes,
                                 mode.share, mode.disposition, mode.options, nullptr, 0);
  handle->reset(NT_SUCCESS(status) ? opened : nullptr);
  if (status == STATUS_PENDING) {
    status = NtWaitForSingleObject(opened, FALSE, nullptr);
    if (NT_SUCCESS(status)) status = io.Status;
    if (!NT_SUCCESS(status)) handle->reset();
  }
  return status;
}

NTSTATUS DeleteFileByName(const Location& path) {
  base::ObjectName name{path.name, path.root};
  RETURN_IF_FAILED(name.status());
  return NtDeleteFile(name.get());
}

NTSTATUS SyncReadFile(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                      std::optional<uint64_t> offset, std::optional<ULONG> key) {
  LARGE_INTEGER position = Large(offset.value_or(0));
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtReadFile(file, nullptr, nullptr, nullptr, block, buffer, length,
                      offset ? &position : nullptr, key ? &*key : nullptr);
  });
}

NTSTATUS SyncWriteFile(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer, ULONG length,
                       std::optional<uint64_t> offset, std::optional<ULONG> key) {
  // The system would read some negative offsets as "at the end" or "at the current position".
  if (offset.value_or(0) > INT64_MAX) return STATUS_INVALID_PARAMETER;
  LARGE_INTEGER position = Large(offset.value_or(0));
  IO_STATUS_BLOCK spare{};
  if (!io) io = &spare;
  const NTSTATUS status = Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtWriteFile(file, nullptr, nullptr, nullptr, block, buffer, length,
                       offset ? &position : nullptr, key ? &*key : nullptr);
  });
  return NT_SUCCESS(status) && io->Information < length ? STATUS_DISK_FULL : status;
}

NTSTATUS SyncFlush(HANDLE file) {
  return Complete(file, nullptr,
                  [&](IO_STATUS_BLOCK* block) { return NtFlushBuffersFile(file, block); });
}

NTSTATUS FlushIfSupported(HANDLE file) {
  const NTSTATUS status = SyncFlush(file);
  return IsUnsupported(status) ? STATUS_SUCCESS : status;
}

NTSTATUS FlushVolume(HANDLE volume) {
  const NTSTATUS status = FlushIfSupported(volume);
  return status == STATUS_VOLUME_DISMOUNTED ? STATUS_SUCCESS : status;
}

NTSTATUS SyncFsControl(HANDLE file, IO_STATUS_BLOCK* io, ULONG code, const void* input,
                       ULONG input_length, void* output, ULONG output_length) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtFsControlFile(file, nullptr, nullptr, nullptr, block, code, const_cast<void*>(input),
                           input_length, output, output_length);
  });
}

NTSTATUS SyncDeviceControl(HANDLE file, IO_STATUS_BLOCK* io, ULONG code, const void* input,
                           ULONG input_length, void* output, ULONG output_length) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtDeviceIoControlFile(file, nullptr, nullptr, nullptr, block, code,
                                 const_cast<void*>(input), input_length, output, output_length);
  });
}

NTSTATUS SyncQueryInformation(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                              FILE_INFORMATION_CLASS info_class) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtQueryInformationFile(file, block, buffer, length, info_class);
  });
}

NTSTATUS SyncSetInformation(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer, ULONG length,
                            FILE_INFORMATION_CLASS info_class) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtSetInformationFile(file, block, const_cast<void*>(buffer), length, info_class);
  });
}

NTSTATUS SyncQueryVolumeInformation(HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                                    FS_INFORMATION_CLASS info_class) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    return NtQueryVolumeInformationFile(file, block, buffer, length, info_class);
  });
}

NTSTATUS SyncSetVolumeInformation(HANDLE file, IO_STATUS_BLOCK* io, const void* buffer,
                                  ULONG length, FS_INFORMATION_CLASS info_class) {
  return Complete(file, io, [&](IO_STATUS_BLOCK* block) {
    // The platform's header declares the last parameter with the wrong enumeration.
    return NtSetVolumeInformationFile(file, block, const_cast<void*>(buffer), length,
                                      static_cast<FILE_INFORMATION_CLASS>(info_class));
  });
}

NTSTATUS SyncQueryDirectory(HANDLE folder, FILE_INFORMATION_CLASS info_class, void* buffer,
                            ULONG length, IO_STATUS_BLOCK* io, bool restart) {
  return Complete(folder, io, [&](IO_STATUS_BLOCK* block) {
    return NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, block, buffer, length,
                                info_class, TRUE, nullptr, restart);
  });
}

bool IsUnsupported(NTSTATUS status) {
  return status == STATUS_INVALID_DEVICE_REQUEST || status == STATUS_NOT_SUPPORTED ||
         status == STATUS_NOT_IMPLEMENTED || status == STATUS_INVALID_INFO_CLASS;
}

bool IsWholeOrPartialAnswer(NTSTATUS status) {
  return status == STATUS_SUCCESS || status == STATUS_MORE_ENTRIES ||
         status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL;
}

bool LockRange(HANDLE file, uint64_t offset, uint64_t length, ULONG key) {
  LARGE_INTEGER start = Large(offset);
  LARGE_INTEGER size = Large(length);
  return NT_SUCCESS(Complete(file, nullptr, [&](IO_STATUS_BLOCK* block) {
    return NtLockFile(file, nullptr, nullptr, nullptr, block, &start, &size, key, TRUE, TRUE);
  }));
}

bool UnlockRange(HANDLE file, uint64_t offset, uint64_t length, ULONG key) {
  LARGE_INTEGER start = Large(offset);
  LARGE_INTEGER size = Large(length);
  return NT_SUCCESS(Complete(file, nullptr, [&](IO_STATUS_BLOCK* block) {
    return NtUnlockFile(file, block, &start, &size, key);
  }));
}

}  // namespace engine
