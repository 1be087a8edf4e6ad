/*
 * Feeds CUString short literal texts and compares the whole result, so that a stray or lost
 * character shows. ExpandTextTemplate and ExpandEnvTemplate then fill placeholders in such
 * strings. The cases build their own strings, but the last one also changes the environment of the
 * process: it removes the default path variable and sets KNOWN, and does not put either back.
 */
#include <map>
#include <set>

#include "base/text.h"
#include "sdk/foundation/templates.h"
#include "tests/sdk/foundation/helpers.h"

namespace basement {
namespace {

TEST_CASE("a string mixes with the standard strings and may be given its own text") {
  const std::wstring standard = L"b";
  // The view covers only the c of cd and has no terminator behind it, so the operator must go by
  // the view's length: the sum is abc, not abcd.
  CUString text = L"a" + CUString{standard} + std::wstring_view{L"cd"}.substr(0, 1);
  CHECK(text == L"abc");
  CHECK(text.str() == L"abc");

  text += text;
  CHECK(text == L"abcabc");
  // The source lies in the string's own buffer, so SetText must not free or overwrite it before
  // the text has been read.
  text.SetText(text.view().substr(2));
  CHECK(text == L"cabc");
  // PrependCount takes two units of xyz. AppendCount stops at the null although the count is 3,
  // because the octal escape ends before the 2. Adding a null character adds nothing.
  text.PrependCount(L"xyz", 2).AppendCount(L"1\0002", 3).AddChar(L'\0');
  CHECK(text == L"xycabc1");
  CHECK(text.AssignText(nullptr).data() == nullptr);
  CHECK(text.c_str() == std::wstring{});
}

TEST_CASE("a string gets exact buffers from its callbacks, wipes them, and is never cut short") {
  static std::map<void*, size_t> sizes;
  static size_t limit = 0;
  // The limit is in bytes. Six characters and a terminator need 14 and fit; the eleven characters
  // of C:\dir\file need 24, so that append fails and must leave an empty string, not the first
  // part.
  limit = 16;
  const auto allocate = [](size_t size) -> void* {
    return size > limit ? nullptr : sizes.emplace(std::malloc(size), size).first->first;
  };
  const auto release = [](void* memory) {
    CHECK(test::ToHex(base::AsBytes(memory, sizes[memory])).find_first_not_of('0') == ~0u);
    sizes.erase(memory);
    std::free(memory);
  };

  CUString text{+allocate, +release};
  text = CUString{L"secret"};
  CHECK(sizes.at(text.data()) == 14);
  const CUString moved = std::move(text);
  CHECK(moved == L"secret");
  // The move does not hand over a buffer that came from the callbacks: the new string's text lies
  // in memory that the map does not know.
  CHECK_FALSE(sizes.contains(const_cast<wchar_t*>(moved.data())));

  text = L"C:\\dir";
  text += L"\\file";
  CHECK(text.IsEmpty());
  CHECK(sizes.empty());
  CHECK_FALSE(text.SetSize(SIZE_MAX));
}

TEST_CASE("numbers are formatted with room for their sign") {
  CHECK(CUString{INT64_MIN} == L"-9223372036854775808");
  CHECK(CUString{UINT64_MAX} == L"18446744073709551615");
  CHECK(CUString{0}.AddShort(-7).AddUShort(65535) == L"0-765535");
  CHECK(CUString{false} == L"false");

  // The width is a minimum and counts the sign: -5 in width 4 becomes -005 with zeros, which go
  // behind the sign, and two blanks before -5 otherwise. Hexadecimal and octal show the 32 bits as
  // unsigned, so -1 takes eleven octal digits despite its width of 2.
  const struct {
    int32_t value;
    uint16_t width;
    Padding padding;
    Radix radix;
    std::wstring text;
  } cases[] = {
      {5, 3, Padding::kBlanks, Radix::kDecimal, L"  5"},
      {5, 3, Padding::kZeros, Radix::kDecimal, L"005"},
      {-5, 1, Padding::kZeros, Radix::kDecimal, L"-5"},
      {-5, 4, Padding::kZeros, Radix::kDecimal, L"-005"},
      {-5, 4, Padding::kBlanks, Radix::kDecimal, L"  -5"},
      {INT32_MIN, 0, Padding::kZeros, Radix::kDecimal, L"-2147483648"},
      {255, 0, Padding::kZeros, Radix::kHexadecimal, L"ff"},
      {STATUS_UNSUCCESSFUL, 8, Padding::kZeros, Radix::kHexadecimal, L"c0000001"},
      {-1, 2, Padding::kBlanks, Radix::kOctal, L"37777777777"},
  };
  for (const auto& [value, width, padding, radix, text] : cases) {
    CHECK(CUString{}.FormatNumber(value, width, padding, radix) == text);
  }
  // The 1 and the 2 run together into the single width 12, so 7 stands behind eleven blanks.
  CHECK(CUString{}.FormatNumberFill(7, 2, 1, Radix::kDecimal) == base::Format(L"%12d", 7));
}

TEST_CASE("bytes, multi-byte text and times convert both ways") {
  CHECK(CUString{}.AssignHex("\x0a\xff", 2) == L"0aff");
  uint8_t bytes[] = {9, 9, 9, 9};
  uint16_t size = sizeof bytes;
  // The size goes in as room and comes out as bytes written. The pair z1 gives 01, as a bad digit
  // counts as zero, the odd last c is ignored, and the rest of the buffer is cleared.
  CUString{L"0aFFz1c"}.ToBytes(bytes, &size);
  CHECK(size == 3);
  CHECK(test::ToHex(bytes) == "0aff0100");

  CHECK(CUString{}.AssignMultiByte("\x81\0x", 3, ".850") == L"ü");
  CHECK(CUString{"plain"}.AppendMultiByteText("\x80", "German_Germany.1252") == L"plain€");
  CHECK(CUString{L"old"}.AssignMultiByteText("\xff", ".65001").IsEmpty());

  CHECK(CUString{SYSTEMTIME{2009, 3, 4, 5, 7, 8, 9, 123}} == L"2009-03-05T07:08:09");
  TimeRecord time;
  CHECK(CUString{L"2009-03-05t07:08:09"}.ParseIsoTime(&time));
  CHECK(time == TimeRecord{9, 8, 7, 5, 3, 2009});
  for (const CUString text : {L"2009-03-05 07:08:09", L"2009--05T07:08:09", L"2009-03-05T07:08:"}) {
    // The record still holds the time parsed before, so this also shows that a failure clears it.
    CHECK_FALSE(text.ParseIsoTime(&time));
    CHECK(time == TimeRecord{});
  }
}

TEST_CASE("searching, splitting and editing") {
  const CUString path = L"C:\\Dir\\";
  // The reverse searches return one more than the index of the match: the last backslash has index
  // 6, which Find returns as it is.
  CHECK(path.ReverseFind(L"\\") == 7);
  CHECK(path.ReverseFindNoCase(L"c") == 1);
  CHECK(path.ReverseFind(L"x") == -1);
  CHECK(path.Find(L"\\", 3) == 6);
  CHECK(path.Find(L"\\", 7) == -1);
  CHECK(path.Find(L"\\", -1) == -1);
  CHECK(path.FindNoCase(L"dIR") == 3);

  std::list<CUString> pieces;
  CHECK(CUString{L".a..b"}.Split(L".", &pieces));
  CHECK(pieces == std::list<CUString>{L"a", L"b"});

  CUString text = L"aabb";
  CHECK(text.Remove(L"ab", false));
  CHECK(text == L"ab");
  text = L"aabb";
  // Taking ab out of aabb forms a new ab, which is removed as well; with false only the first
  // match goes.
  CHECK(text.Remove(L"ab", true));
  CHECK(text.IsEmpty());

  text = L"aXaXa";
  // The new text comes first, the old one second. Inserted text is not searched again, or
  // replacing a by aa would not end.
  CHECK(text.Replace(L"aa", L"a", true));
  CHECK(text == L"aaXaaXaa");
  CHECK_FALSE(text.Replace(nullptr, text, true));
  text.ReplaceAt(L"--", 2);
  CHECK(text == L"aa--aaXaa");

  CHECK(CUString{L"12 3\r\n"}.IsNumeric(true, true));
  CHECK_FALSE(CUString{L"12 3"}.IsNumeric(true, false));
  CHECK(CUString{L""}.IsNumeric(false, false));
  CHECK_FALSE(CUString{}.IsNumeric(true, true));
}

TEST_CASE("an empty search text is found nowhere") {
  CUString text = L"abc";
  std::list<CUString> pieces;
  CHECK(text.Split(L"", &pieces));
  CHECK(pieces == std::list<CUString>{L"abc"});
  CHECK_FALSE(text.Remove(L"", true));
  CHECK_FALSE(text.Replace(L"x", L"", true));
  CHECK(text.ReverseFind(L"") == -1);
  CHECK(text.ReverseFindNoCase(L"") == -1);
  CHECK(text == L"abc");
}

TEST_CASE("strings order by unsigned units, and a missing text comes first") {
  const CUString missing;
  CHECK(missing.IsLess(L""));
  CHECK(missing.NotEquals(L""));
  CHECK(missing.IsLessOrEqual(missing));
  CHECK(missing.EqualsNoCaseText(nullptr));
  CHECK(CUString{L"a"}.IsLess(L"\uFFFD"));
  CHECK(CUString{L"B"}.IsLess(L"a"));
  // Letters are compared in lower case, which puts the underscore (0x5F) before a (0x61); in upper
  // case it would come after B. ABC equals abc, so the set keeps the one inserted first.
  const std::set<CUStringCaseInsensitive> keys{L"B", L"abc", L"ABC", L"_", L"ab"};
  CHECK(test::Lines(keys.begin(), keys.end()) == test::Lines{L"_", L"ab", L"abc", L"B"});
}

TEST_CASE("placeholders in paths") {
  SetEnvironmentVariableW(kDefaultPathVariable, nullptr);
  // A default path gets a closing backslash unless one is already there or follows. Names ignore
  // case, the $TEMPL prefix does not, and an unknown name stays as it is. A path that contains its
  // own placeholder fails instead of expanding without end, and a failure leaves the text
  // unchanged.
  const struct {
    std::wstring text;
    const wchar_t* default_path;
    std::wstring expanded;
    NTSTATUS status = STATUS_SUCCESS;
  } cases[] = {
      {L"$TEMPL:(DefaultPath)\\x", L"C:\\Logs\\", L"C:\\Logs\\x"},
      {L"$TEMPL:(DefaultPath)\\x", L"C:\\Logs", L"C:\\Logs\\x"},
      {L"$TEMPL:(DefaultPath)x", L"C:\\Logs", L"C:\\Logs\\x"},
      {L"$TEMPL:(defaultpath)$TEMPL:(DEFAULTPATH)", L"a", L"a\\a\\"},
      {L"a$TEMPL:(Foo)b", nullptr, L"a$TEMPL:(Foo)b"},
      {L"$templ:(Year)", nullptr, L"$templ:(Year)"},
      {L"$TEMPL:(DefaultPath)", nullptr, L"$TEMPL:(DefaultPath)", STATUS_UNSUCCESSFUL},
      {L"$TEMPL:(DefaultPath)", L"a$TEMPL:(DefaultPath)", L"$TEMPL:(DefaultPath)",
       STATUS_UNSUCCESSFUL},
      {L"", nullptr, L"", STATUS_INVALID_PARAMETER},
  };
  for (const auto& [given, default_path, expanded, status] : cases) {
    CUString text = given;
    CHECK(ExpandTextTemplate(&text, default_path) == status);
    CHECK(text == expanded);
  }

  CUString text = L"$TEMPL:(year)$TEMPL:(Month)$TEMPL:(Day)$TEMPL:(Hour)$TEMPL:(Minute)";
  text += L"$TEMPL:(Second)";
  CHECK(ExpandTextTemplate(&text) == STATUS_SUCCESS);
  CHECK((text.GetLength() == 14 && text.IsNumeric(false, false)));

  text = L"$TEMPL:(UserName)@$TEMPL:(ComputerName)";
  CHECK(ExpandTextTemplate(&text) == STATUS_SUCCESS);
  CHECK(text.EqualsNoCase(GetEnvironmentString(L"USERNAME") + L"@" +
                          GetEnvironmentString(L"COMPUTERNAME")));

  SetEnvironmentVariableW(L"KNOWN", L"value");
  // Only the first placeholder is expanded, and a parenthesis before it does not count as its end.
  CHECK(ExpandEnvTemplate(L")$env:(KNOWN)-$ENV:(KNOWN)") == L")value-$ENV:(KNOWN)");
  CHECK(ExpandEnvTemplate(L"x$ENV:(UNKNOWN)y") == L"x$ENV:(UNKNOWN)y");
  CHECK(ExpandEnvTemplate(L"x$ENV:(KNOWN") == L"x$ENV:(KNOWN");
}

}  // namespace
}  // namespace basement
