#include "sdk/credentials/checksum.h"

#include <algorithm>
#include <utility>

namespace checksum {

bool CBaseCheckSum::GetDigest(uint8_t* output, uint32_t* length, base::ByteSpan data) const {
  if (length == nullptr) return false;
  const uint32_t given = std::exchange(*length, GetDigestLength());
  const uint32_t capacity = output ? given : 0;
  std::fill_n(output, capacity, 0);
  if (capacity < GetDigestLength()) return false;
  Compute(output, data);
  return true;
}

NTSTATUS CBaseCheckSum::GetDigestText(UNICODE_STRING* text, base::ByteSpan data) const {
  if (text == nullptr) return STATUS_INVALID_PARAMETER;
  basement::CUString digits;
  RETURN_IF_FAILED(GetDigestString(&digits, data));
  return RtlCreateUnicodeString(text, digits.c_str()) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

NTSTATUS CBaseCheckSum::GetDigestString(basement::CUString* text, base::ByteSpan data) const {
  if (text == nullptr) return STATUS_INVALID_PARAMETER;
  base::Bytes digest(GetDigestLength());
  Compute(digest.data(), data);
  return text->AssignHex(digest.data(), digest.size()).IsEmpty() ? STATUS_NO_MEMORY
                                                                 : STATUS_SUCCESS;
}

}  // namespace checksum
