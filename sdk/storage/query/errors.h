// Where the functionals record their errors.
#pragma once

#include "sdk/storage/native/storage_codes.h"

namespace storage {

// Inline, so the files that include this share one object per constant; each binds its errors to a
// single SourceFile value.
inline constexpr auto kFunctionalErrors = ErrorsOf(SourceFile::kFunctionalBase);
inline constexpr auto kStorageDeviceErrors = ErrorsOf(SourceFile::kStorageDeviceFunctional);
// ReadOut and CompleteRegionList both return their invalid-parameter and out-of-memory results
// through this one.
inline constexpr auto kDiskErrors = ErrorsOf(SourceFile::kDiskFunctional);
inline constexpr auto kVolumeErrors = ErrorsOf(SourceFile::kVolumeFunctional);
inline constexpr auto kVolumeDeviceErrors = ErrorsOf(SourceFile::kVolumeDeviceFunctional);
inline constexpr auto kDiskVolumeErrors = ErrorsOf(SourceFile::kDiskVolumeFunctional);

}  // namespace storage
