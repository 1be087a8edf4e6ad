// The numbers with which the storage library and its dynamic-disk handlers report.
//
//   constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kDeviceOpener);
//   return kErrors.Fail(status, storage::StorageError::kThreadNotCreated);
#pragma once

#include <cstdint>

#include "sdk/foundation/error_information.h"

namespace storage {

// Who recorded an error.
enum class SourceFile : uint16_t {
  kStorageOperations = 1,
  kBaseDevice = 2,
  kNativeDevice = 3,
  kNativeFileSystem = 4,
  kBootSectors = 5,
  kMountManager = 6,
  kSystemObject = 9,
  kHandleSearch = 10,
  kFunctionalBase = 14,
  kStorageDeviceFunctional = 15,
  kDiskFunctional = 16,
  kVolumeFunctional = 17,
  kVolumeDeviceFunctional = 18,
  kDiskVolumeFunctional = 19,
  kVolumeClientHandler = 20,
  kVdsHandler = 21,
  kFileFunctions = 22,
  kDynamicDiskHandler = 23,
  kDeviceOpener = 24,
  kRegistry = 25,
  kStorageInterface = 27,
};

constexpr basement::ErrorSource ErrorsOf(SourceFile file) {
  return {basement::ModuleId::kStorage, static_cast<uint16_t>(file)};
}

// The error codes, with those of all modules.
struct StorageError : basement::ErrorCode {
  static constexpr int32_t kBufferTooSmall = 104;
  static constexpr int32_t kMountManagerNotOpened = 501;
  static constexpr int32_t kVolumeNotOpened = 502;
  static constexpr int32_t kNoDeviceName = 503;
  static constexpr int32_t kNoMountPoints = 504;
  static constexpr int32_t kNoDestination = 505;
  static constexpr int32_t kWrongLockState = 506;
  static constexpr int32_t kLockRefused = 507;
  static constexpr int32_t kThreadNotCreated = 508;
  static constexpr int32_t kInvalidLayout = 509;
  static constexpr int32_t kDescriptorNotBuilt = 510;
  static constexpr int32_t kWrongDriveKind = 511;
  static constexpr int32_t kFmifsFailed = 512;  // missing, or not finished
  static constexpr int32_t kSystemTooOld = 513;
  static constexpr int32_t kImpossibleSize = 515;
};

// The status messages and questions, with those of all modules.
struct StorageMessage : basement::MessageCode {
  // The first value is a percentage.
  static constexpr int32_t kFillProgress = 5002;
  static constexpr int32_t kFmifsProgress = 5003;
  static constexpr int32_t kDiskProgress = 5006;
  static constexpr int32_t kCdRomProgress = 5007;
  static constexpr int32_t kFloppyProgress = 5008;
  static constexpr int32_t kVolumeProgress = 5009;

  // The text is a path.
  static constexpr int32_t kSearchStarted = 5004;
  static constexpr int32_t kSearchingFolder = 5005;

  static constexpr int32_t kLetterNotAssigned = 5501;
  static constexpr int32_t kDeviceNotLoggedOff = 5502;
  static constexpr int32_t kPropertiesNotUpdated = 5503;
  static constexpr int32_t kDeviceNotLocked = 5504;
  static constexpr int32_t kNotMadeBootable = 5505;
  static constexpr int32_t kUnreadableSector = 5506;  // The first value is its number.
  static constexpr int32_t kFileNotDeleted = 5507;
  static constexpr int32_t kRegistryValueNotChanged = 5508;
  static constexpr int32_t kLogOnFailed = 5509;
  static constexpr int32_t kNoCredentials = 5510;
  static constexpr int32_t kHiveNotSaved = 5511;

  // Is a read that failed to be repeated sector by sector? The text is the path.
  static constexpr int32_t kAskReadSectorwise = 21634;
};

}  // namespace storage
