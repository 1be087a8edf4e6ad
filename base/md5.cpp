#include "base/md5.h"

#include <algorithm>

namespace base {

Md5::Digest Md5::Of(ByteSpan data) {
  Md5 md5;
  md5.Update(data);
  return md5.Final();
}

void Md5::Update(ByteSpan data) {
  while (!data.empty()) {
    const size_t used = bit_count_ / 8 % kBlockSize;
    const size_t taken = std::min(data.size(), kBlockSize - used);
    std::memcpy(buffer_ + used, data.data(), taken);
    bit_count_ += taken * 8;
    data = data.subspan(taken);
    if (used + taken == kBlockSize) CompressBuffer();
  }
}

Md5::Digest Md5::Final() {
  static constexpr uint8_t kPadding[kBlockSize] = {0x80};
  const uint64_t message_bits = bit_count_;
  const size_t used_with_length = (message_bits / 8 + sizeof message_bits) % kBlockSize;
  Update({kPadding, kBlockSize - used_with_length});
  Update(BytesOf(message_bits));

  Digest digest;
  std::memcpy(digest.data(), state_, digest.size());
  return digest;
}

void Md5::CompressBuffer() {
  uint32_t block[16];
  std::memcpy(block, buffer_, sizeof block);
  Compress(state_, block);
}

}  // namespace base
