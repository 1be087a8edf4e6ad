#pragma once

#include <cstdint>

namespace script {

// The error code of a parameter that fails its validation.
inline constexpr int32_t kInvalidParameterError = 904;

// Status messages and advice.
inline constexpr int32_t kValueMissing = 9502;
inline constexpr int32_t kParameterRefused = 9503;
inline constexpr int32_t kErrorOvercome = 9513;  // the command succeeded after an error

}  // namespace script
