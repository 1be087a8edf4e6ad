// Pieces of which devices and services build their answers.
#pragma once

#include <string_view>

#include "tests/machine/device.h"

namespace machine {

inline LARGE_INTEGER Large(int64_t value) { return {.QuadPart = value}; }

inline ULONG ByteLength(std::wstring_view text) { return text.size() * sizeof(wchar_t); }

inline base::ByteSpan BytesOfText(std::wstring_view text) {
  return base::AsBytes(text.data(), ByteLength(text));
}

// A record that ends in a counted text, at `text_offset`.
template <base::Plain T>
base::Bytes WithText(const T& record, size_t text_offset, std::wstring_view text) {
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(record).first(text_offset));
  base::Append(bytes, BytesOfText(text));
  return bytes;
}

// The control by which the mount manager asks a device for its name, and the answer to it.
inline constexpr ULONG kQueryDeviceName = CTL_CODE('M', 2, METHOD_BUFFERED, FILE_ANY_ACCESS);

inline NTSTATUS ReplyDeviceName(const Device& device, Control& control) {
  const auto length = static_cast<USHORT>(ByteLength(device.name()));
  return control.ReplyPartly(WithText(length, sizeof length, device.name()),
                             sizeof length + sizeof(wchar_t), STATUS_INVALID_PARAMETER);
}

}  // namespace machine
