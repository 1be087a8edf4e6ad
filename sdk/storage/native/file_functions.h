// Single files, by any path that ToNtPath takes.
#pragma once

#include <cstdint>

#include "sdk/storage/native/system_object.h"

namespace FileFunctions {

// 0 when they cannot be read. With a system object it reaches the System process's files too.
ULONG GetFileAttributesNt(const basement::CUString& path,
                          const windows_system::CSystemObject* system = nullptr);

// Deletes read-only files too. A file that is gone already is a success; a failure is announced
// with kFileNotDeleted.
NTSTATUS DeleteFileNt(const basement::CUString& path, const windows_system::CSystemObject& system);

// The serial number of the volume that holds the file or folder; 0 on failure.
NTSTATUS GetVolumeSerialOfPath(const basement::CUString& path, uint32_t* serial_number);

}  // namespace FileFunctions
