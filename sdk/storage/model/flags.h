#pragma once

#include <type_traits>

namespace storage {

// A set of the bits that an enumeration names. `Bit::kA | Bit::kB` is such a set.
template <typename Bit>
class Flags {
 public:
  using Bits = std::underlying_type_t<Bit>;

  constexpr Flags() = default;
  constexpr Flags(Bit bit) : bits_(static_cast<Bits>(bit)) {}
  constexpr explicit Flags(Bits bits) : bits_(bits) {}

  constexpr Bits bits() const { return bits_; }

  // True when at least one of the given bits is set.
  constexpr bool Has(Flags any) const { return (bits_ & any.bits_) != 0; }

  constexpr void Set(Flags more) { bits_ |= more.bits_; }
  constexpr void Clear(Flags less) { bits_ &= static_cast<Bits>(~less.bits_); }

  friend constexpr Flags operator|(Flags a, Flags b) { return Flags(Bits(a.bits_ | b.bits_)); }
  friend constexpr Flags operator&(Flags a, Flags b) { return Flags(Bits(a.bits_ & b.bits_)); }
  friend constexpr bool operator==(Flags a, Flags b) = default;

 private:
  Bits bits_ = 0;
};

// Specialised to true for every enumeration of bits.
template <typename Bit>
inline constexpr bool kIsFlag = false;

template <typename Bit>
requires kIsFlag<Bit>
constexpr Flags<Bit> operator|(Bit a, Bit b) { return Flags<Bit>(a) | b; }

}  // namespace storage
