#pragma once

#include "sdk/foundation/error_information.h"

namespace pwdmgr {

// The store's error codes, beside basement::ErrorCode and those of the compression.
struct StoreError {
  static constexpr int32_t kNoBaseKey = 110;
  static constexpr int32_t kCipherFailed = 401;
  static constexpr int32_t kBlockNotDecrypted = 402;
  static constexpr int32_t kBadLayout = 1701;
  static constexpr int32_t kWrongKeyword = 1702;
  static constexpr int32_t kBadItem = 1703;
  static constexpr int32_t kRecordDropped = 1704;
  static constexpr int32_t kNoSuchEntry = 1705;
  static constexpr int32_t kFileChanged = 1706;
  static constexpr int32_t kSettingNotWritten = 1707;
  static constexpr int32_t kNoKeyword = 1708;
  static constexpr int32_t kNoFilePath = 1709;
};

inline constexpr uint16_t kStoreSourceFile = 1;
inline constexpr basement::ErrorSource kErrors{basement::ModuleId::kCredentials, kStoreSourceFile};

}  // namespace pwdmgr
