// Reaching files that the System process holds open, through copies of its handles.
#pragma once

#include "base/handle.h"
#include "sdk/storage/native/system_object.h"

namespace FileFunctions {

// Names are compared whole, and without regard to case.
enum class HandleMatch {
  kFileName,    // Only the last component counts.
  kDevicePath,  // The device name of the volume, a backslash and the path within the volume.
};

// The copy has `access`, or with `same_access` that of the original. A system object must be alive.
NTSTATUS FindFileHandles(const windows_system::HandleTable& table, base::UniqueHandle* file,
                         ACCESS_MASK access, bool same_access, HandleMatch match,
                         const basement::CUString& name);

// An NT path finds that very file; a bare name finds the first file that is so called.
NTSTATUS FindFileHandleByName(base::UniqueHandle* file, const basement::CUString& name,
                              ACCESS_MASK access, bool same_access,
                              const windows_system::CSystemObject& system);

}  // namespace FileFunctions
