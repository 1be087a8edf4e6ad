/*
 * Checks which bytes the passes of each listed method write, and that the generator makes the same
 * bytes whichever instruction set or team of threads does the work. The method cases read the
 * passes as hex text through PatternsOf, so a constant pass is compared by its bytes and the
 * others by the word random. The generator cases take the plain instruction set as the reference.
 * A fixed answer pins the output itself, which comparing the sets with one another cannot do.
 */
#include <string>

#include "engine/passes/generator.h"
#include "engine/passes/generator_team.h"
#include "engine/passes/random.h"
#include "tests/engine/rig.h"

using namespace engine;

namespace {

// What each pass writes into seven bytes, so that every sequence ends with a part of itself.
std::vector<std::string> PatternsOf(uint32_t method) {
  const test::Rig rig{method};
  std::vector<std::string> patterns;
  for (const auto& pass : rig.context.passes) {
    // The buffer starts as 0xC3, so bytes that Fill leaves alone show up in the text instead of
    // passing for zeros.
    base::Bytes buffer(7, 0xC3);
    pass->Fill(buffer);
    patterns.push_back(pass->IsConstant() ? test::ToHex(buffer) : "random");
  }
  return patterns;
}

// Repeats the digits and cuts them at 14, the length of seven bytes: 924924 grows to 18 digits and
// ends as 92492492492492. An empty text would keep the loop from ending, so the caller turns it
// into random first.
std::string Repeated(std::string_view hex) {
  std::string pattern;
  while (pattern.size() < 14) pattern += hex;
  return pattern.substr(0, 14);
}

// Seven bytes fit into 64 bits, and complements such as 55 and aa differ in all 56 bits. The text
// random is no number, so stoull throws on it and the case fails.
bool AreComplements(const std::string& a, const std::string& b) {
  return (std::stoull(a, nullptr, 16) ^ std::stoull(b, nullptr, 16)) == 0xFFFFFFFFFFFFFF;
}

}  // namespace

TEST_CASE("methods: the fixed ones") {
  const std::vector<std::string_view> three = {"00", "ff", ""};
  const std::pair<uint32_t, std::vector<std::string_view>> methods[] = {
      {0, three},
      {5, three},
      {7, three},
      {4, {""}},
      {6, {"00"}},
      {2, {"",       "",       "",       "",       "55", "aa", "924924", "492492", "249249",
           "00",     "11",     "22",     "33",     "44", "55", "66",     "77",     "88",
           "99",     "aa",     "bb",     "cc",     "dd", "ee", "ff",     "924924", "492492",
           "249249", "6db6db", "b6db6d", "db6db6", "",   "",   "",       ""}}};
  for (const auto& [method, passes] : methods) {
    CAPTURE(method);
    std::vector<std::string> expected;
    for (const auto hex : passes) expected.push_back(hex.empty() ? "random" : Repeated(hex));
    CHECK(PatternsOf(method) == expected);
  }
}

TEST_CASE("methods: drawn bytes are followed by their complements") {
  const auto seven = PatternsOf(kSevenPassMethod);
  REQUIRE(seven.size() == 7);
  CHECK(AreComplements(seven[0], seven[1]));
  CHECK(seven[2] == "random");
  CHECK(seven[3] == Repeated(seven[3].substr(0, 2)));
  CHECK(AreComplements(seven[4], seven[5]));
  CHECK(seven[6] == "random");

  const auto six = PatternsOf(kSixPassMethod);
  REQUIRE(six.size() == 6);
  for (size_t first : {0, 2, 4}) CHECK(AreComplements(six[first], six[first + 1]));
}

TEST_CASE("methods: a new one replaces the old, a bad request does not") {
  test::Rig rig{kGutmannMethod};
  CHECK(InitQuorvidex(nullptr, kZeroMethod) == kBadArgument);
  CHECK(BuildRandomMethod(&rig.context, 0) == kBadArgument);
  // Both refusals leave the 35 passes in place. The accepted request below replaces them instead
  // of adding to them, which would give 37.
  CHECK(rig.context.GetPassCount() == 35);
  CHECK(BuildRandomMethod(&rig.context, 2) == kOk);
  CHECK(rig.context.GetPassCount() == 2);
}

TEST_CASE("generator: the known answer") {
  base::Bytes bytes(21);
  GenerateMixed(1, bytes, BestInstructionSet());
  CHECK(test::ToHex(bytes) == "ea7b3be884a014e644dfde93c9caa968df965e3a4e");
}

TEST_CASE("generator: every instruction set gives the plain bytes, and none beyond them") {
  constexpr uint8_t kGuard = 0xC3;
  for (int set = 1; set <= static_cast<int>(BestInstructionSet()); ++set) {
    for (size_t length = 0; length <= 1100; ++length) {
      // One byte in, so that the buffer is not aligned.
      const auto generate = [&](InstructionSet instructions) {
        base::Bytes bytes(length + 2, kGuard);
        // At length 256 the first argument leaves the 32-bit range, so the lengths lie on both
        // sides of that carry.
        GenerateMixed(0xFFFFFF00 + length, std::span{bytes}.subspan(1, length), instructions);
        return bytes;
      };
      CAPTURE(set);
      CAPTURE(length);
      REQUIRE(generate(static_cast<InstructionSet>(set)) == generate(InstructionSet::kPlain));
    }
  }
}

TEST_CASE("generator: a team of threads makes the bytes of one thread") {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // Sizes that no thread count divides evenly, on either side of the shared size.
  for (const size_t size : {kSharedFillSize - 16 * 5 - 3, kSharedFillSize + 5,
                            2 * kSharedFillSize + 3 * 4096 + 16 * 7 + 9}) {
    base::Bytes expected(size);
    GenerateMixed(0x9E3779B9, expected, InstructionSet::kPlain);
    for (int threads = 1; threads <= GeneratorTeam::kMostThreads; ++threads) {
      GeneratorTeam team{threads};
      // As many as asked for, that the processors take: a team of one would make the bytes too.
      REQUIRE(team.threads() ==
              std::min<int>(threads, std::max<DWORD>(system.dwNumberOfProcessors, 1)));
      for (int set = 0; set <= static_cast<int>(BestInstructionSet()); ++set) {
        CAPTURE(size);
        CAPTURE(threads);
        CAPTURE(set);
        // The prefill differs from the zeros that expected began with, so a stretch that neither
        // generator wrote would not compare as equal.
        base::Bytes bytes(size, 0xC3);
        team.Generate(0x9E3779B9, bytes, static_cast<InstructionSet>(set));
        REQUIRE(bytes == expected);
      }
    }
  }
}

TEST_CASE("generator: the fills from the clock write the whole buffer") {
  for (const auto fill : {FillRandom, FillPlainRandom}) {
    for (const size_t size : {size_t{4096}, 2 * kSharedFillSize + 7}) {
      base::Bytes bytes(size);
      fill(bytes);
      // Random bytes hold about one zero in 256, so 16 in 4096, where up to 101 pass; an unwritten
      // buffer would be all zeros. The tail is counted apart, since a gap at the end could vanish
      // in the total.
      CHECK(std::ranges::count(bytes, 0) < size / 40);
      CHECK(std::ranges::count(std::span{bytes}.last(4096), 0) < 100);
    }
    fill({});
  }
}
