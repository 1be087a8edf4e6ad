/*
 * Checks ciphers, digests and compression engines against fixed answers, and how they report a
 * missing key, too little room or no gain in size. CheckKnownAnswer takes each AES key length
 * through the same steps, while the other cases call their classes directly. The length arguments
 * matter throughout: they go in as the room there is and come back as the size needed or used.
 */
#include <numeric>

#include "sdk/credentials/checksum.h"
#include "sdk/credentials/compression.h"
#include "sdk/credentials/encryption.h"
#include "tests/support/test.h"

namespace {

template <typename Cipher>
void CheckKnownAnswer(std::string_view expected) {
  constexpr uint8_t kVector[] = {1, 0, 0, 0};
  base::Bytes plain(37);
  std::iota(plain.begin(), plain.end(), 0);
  base::Bytes data(plain.size());
  uint32_t length = data.size();

  Cipher cipher;
  CHECK(cipher.Encrypt(plain.data(), length, kVector, 4, data.data(), &length) ==
        encryption::kFailed);
  REQUIRE(cipher.SetPassword(L"secret") == encryption::kOk);
  // One byte too few, 36 for 37: the call must refuse and put the needed size back into length,
  // which the next Encrypt relies on.
  --length;
  CHECK(cipher.Encrypt(plain.data(), plain.size(), kVector, 4, data.data(), &length) ==
        encryption::kOutputTooSmall);
  REQUIRE(length == plain.size());
  REQUIRE(cipher.Encrypt(plain.data(), length, kVector, 4, data.data(), &length) ==
          encryption::kOk);
  CHECK(test::ToHex(data) == std::string{expected});

  // The first half of the password's bytes is the same key, and the vector repeats.
  REQUIRE(cipher.SetKey(reinterpret_cast<const uint8_t*>(L"sec"), 6) == encryption::kOk);
  // With its low byte first this number is 01 00 00 00 01 00 00 00, which is kVector twice. Input
  // and output are one buffer, so decryption has to work in place.
  REQUIRE(cipher.Decrypt(data.data(), length, 0x100000001, data.data(), &length) ==
          encryption::kOk);
  CHECK(data == plain);
}

}  // namespace

TEST_CASE("the ciphers give the answers of an independent library") {
  CheckKnownAnswer<encryption::CAESCFB128>(
      "9c7c13adcf4d56f1c4d74097c81d64c92d19fdcae74d94d592dc784a6af2d323c4229f2037");
  CheckKnownAnswer<encryption::CAESCFB192>(
      "20484daf2fcba9412d0d358b004b08d9551caeb5b7a5002d8df703f6eebeee2f93849d76cf");
  CheckKnownAnswer<encryption::CAESCFB256>(
      "74933185a0d3361b1c0db2f7abc38e5d471d0d8990a0949f80d7f29323004fe6aa527116c5");
}

TEST_CASE("the digests are the published ones") {
  basement::CUString text;
  checksum::CSHA2CS256{}.GetDigestString(
      &text, test::AsBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  CHECK(text.str() == L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  UNICODE_STRING counted{};
  REQUIRE(checksum::CMD5CS{}.GetDigestText(&counted, test::AsBytes("abc")) == STATUS_SUCCESS);
  CHECK(basement::CUString{counted}.str() == L"900150983cd24fb0d6963f7d28e17f72");
  RtlFreeUnicodeString(&counted);

  base::Bytes output(16, 0xFF);
  // Room for 15 of 16 bytes: the 15 are zeroed and the last 0xFF stays. The second call succeeds
  // because the first raised length to 16.
  uint32_t length = 15;
  CHECK_FALSE(checksum::CMD5CS{}.GetDigest(output.data(), &length, {}));
  CHECK(test::ToHex(output) == "000000000000000000000000000000ff");
  CHECK(checksum::CMD5CS{}.GetDigest(output.data(), &length, {}));
  CHECK(test::ToHex(output) == "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_CASE("compression says when it did not help, and decompression checks the length") {
  const base::ByteSpan plain = test::AsBytes("0123456789");
  uint8_t packed[64];
  uint8_t unpacked[64];
  uint32_t packed_length = sizeof packed;
  uint32_t length = sizeof unpacked;
  compression::CLZNT1Maximum engine;
  CHECK(engine.Compress(plain.data(), plain.size(), packed, &packed_length) ==
        compression::kNotSmaller);
  // The true length is 10, so 11 is a mismatch, yet the ten bytes are delivered and length counts
  // them.
  CHECK(engine.Decompress(packed, packed_length, unpacked, &length, 11) ==
        compression::kUnexpectedLength);
  CHECK(test::ToHex({unpacked, length}) == test::ToHex(plain));

  compression::CNativeCompression unknown{3, L"unknown"};
  CHECK(unknown.Compress(plain.data(), plain.size(), packed, &length) == compression::kNotReady);
}
