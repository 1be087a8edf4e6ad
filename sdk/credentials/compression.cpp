#include "sdk/credentials/compression.h"

#include "sdk/foundation/error_information.h"

namespace compression {
namespace {

constexpr uint16_t kSourceFile = 2;
constexpr basement::ErrorSource kErrors{basement::ModuleId::kCompression, kSourceFile};

constexpr ULONG kDefaultChunkSize = 0;

}  // namespace

CNativeCompression::CNativeCompression(uint16_t type_id, const wchar_t* name)
    : CBaseCompression(type_id, name),
      format_(
          COMPRESSION_FORMAT_LZNT1 |
          (type_id == kMaximumTypeId ? COMPRESSION_ENGINE_MAXIMUM : COMPRESSION_ENGINE_STANDARD)) {
  if (type_id != kStandardTypeId && type_id != kMaximumTypeId) return;
  ULONG buffer_space = 0;
  ULONG fragment_space = 0;
  if (NT_SUCCESS(RtlGetCompressionWorkSpaceSize(format_, &buffer_space, &fragment_space))) {
    work_space_ = base::Pages{buffer_space};
  }
}

Result CNativeCompression::Compress(const uint8_t* source, uint32_t source_length,
                                    uint8_t* destination, uint32_t* length) {
  if (!source || !destination || !length) return kNullArgument;
  if (!work_space_) return kNotReady;

  ULONG produced = 0;
  const NTSTATUS status = RtlCompressBuffer(format_, source, source_length, destination, *length,
                                            kDefaultChunkSize, &produced, work_space_.data());
  if (status == STATUS_BUFFER_ALL_ZEROS) {
    *length = 0;
    return kAllZeros;
  }
  if (!NT_SUCCESS(status)) {
    kErrors.Fail(status, kCompressionFailed);
    return kFailed;
  }
  *length = produced;
  return produced < source_length ? kOk : kNotSmaller;
}

Result CNativeCompression::Decompress(const uint8_t* source, uint32_t source_length,
                                      uint8_t* destination, uint32_t* length,
                                      uint32_t expected_length) {
  if (!source || !destination || !length) return kNullArgument;
  if (!work_space_) return kNotReady;

  ULONG produced = 0;
  const NTSTATUS status =
      RtlDecompressBuffer(format_, destination, *length, source, source_length, &produced);
  if (!NT_SUCCESS(status)) {
    kErrors.Fail(status, kDecompressionFailed);
    return kFailed;
  }
  *length = produced;
  return expected_length == 0 || expected_length == produced ? kOk : kUnexpectedLength;
}

}  // namespace compression
