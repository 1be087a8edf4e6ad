#include "base/bytes.h"
#include "base/md5.h"
#include "base/text.h"
#include "base/thread.h"
#include "tests/support/process.h"
#include "tests/support/test.h"

TEST_CASE("MD5 gives the digests of RFC 1321, however the message is cut") {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a"},
  };
  for (const auto& [message, digest] : cases) {
    for (size_t cut = 0; cut <= message.size(); ++cut) {
      base::Md5 md5;
      md5.Update(test::AsBytes(message).first(cut));
      md5.Update(test::AsBytes(message).subspan(cut));
      CHECK(test::ToHex(md5.Final()) == digest);
    }
  }
}

TEST_CASE("the byte reader stays inside its bytes and remembers a miss") {
  const uint8_t bytes[] = {1, 2, 'a', 0, 'b', 0, 7};
  base::ByteReader reader{bytes};
  CHECK(reader.Read<uint16_t>() == 0x0201);
  CHECK(reader.TerminatedTextAt(2) == L"ab");
  CHECK(reader.ok());

  CHECK(reader.At<uint32_t>(4) == 0);
  CHECK(reader.BytesAt(2, UINT64_MAX).empty());
  CHECK(reader.ReadText(2) == L"a");
  CHECK_FALSE(reader.ok());
}

TEST_CASE("texts are never cut") {
  const std::wstring long_text(base::kMaxNtTextLength + 1, L'x');
  CHECK(base::Format(L"%s %I64u", long_text.c_str(), UINT64_MAX) ==
        long_text + L" 18446744073709551615");
  CHECK(base::ObjectName{long_text}.status() == STATUS_NAME_TOO_LONG);
  CHECK(base::EqualsIgnoreCase(L"Größe Ä", L"gRÖßE ä"));
}

TEST_CASE("an exception ends only the thread that threw it") {
  const base::Thread thread{[] { throw 1; }};
  REQUIRE(thread);
  CHECK(thread.Join());
}

TEST_CASE("child: crashes" * doctest::skip()) {
  base::Thread{[] { __builtin_trap(); }};
}

TEST_CASE("a test program that crashes fails instead of hanging") {
  CHECK(test::RunInNewProcess(L"child: crashes") != 0);
}
