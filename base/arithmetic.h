#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace base {

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * kKiB;
inline constexpr uint64_t kGiB = uint64_t{1024} * kMiB;

// For values that are not negative and units above 0.
template <std::integral T>
constexpr T DivideRoundingUp(T value, std::type_identity_t<T> unit) {
  return value / unit + (value % unit != 0 ? 1 : 0);
}

template <std::integral T>
constexpr T RoundDown(T value, std::type_identity_t<T> unit) {
  return value - value % unit;
}

template <std::integral T>
constexpr T RoundUp(T value, std::type_identity_t<T> unit) {
  return DivideRoundingUp(value, unit) * unit;
}

}  // namespace base
