#pragma once

#include "base/handle.h"
#include "sdk/foundation/ustring.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {

// Logs on with the stored credentials of the share that holds `path`, which is not empty. On
// success the calling thread impersonates `token`, until the caller gives it back what it had. On
// failure the thread is as it was and `token` is empty. Errors are recorded in the name of
// `caller`.
//
// The credential store defines this function.
NTSTATUS LogOnToShare(const basement::CUString& path, storage::SourceFile caller,
                      base::UniqueHandle* token);

}  // namespace windows_system
