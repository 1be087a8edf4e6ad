#pragma once

#include "sdk/storage/native/storage_codes.h"

namespace storage::vds {

inline constexpr auto kErrors = ErrorsOf(SourceFile::kVdsHandler);

// The status of an operation for the result of a call to the service. Records a failure.
inline NTSTATUS CheckCall(HRESULT result, int line = __builtin_LINE()) {
  if (SUCCEEDED(result)) return STATUS_SUCCESS;
  kErrors.Fail(result, StorageError::kServiceCallFailed, line);
  return STATUS_UNSUCCESSFUL;
}

}  // namespace storage::vds
