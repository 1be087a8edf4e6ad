#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/foundation/ustring.h"

namespace FileFunctions {

// A name under which a volume is known.
struct CNamePair {
  CNamePair() = default;
  // The path in NT form and the text, with the serial number of the volume that holds the path.
  CNamePair(const basement::CUString& path, const basement::CUString& text);
  // Without a first name.
  CNamePair(uint64_t id, std::wstring_view text);

  bool IsValid() const { return !second_name.IsEmpty() || value != 0; }
  bool operator==(const CNamePair&) const = default;

  uint64_t value = 0;  // A volume's serial number, or an id.
  basement::CUString first_name;
  basement::CUString second_name;
};

}  // namespace FileFunctions
