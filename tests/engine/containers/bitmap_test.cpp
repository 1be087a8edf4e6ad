#include "engine/containers/bitmap.h"

#include <algorithm>
#include <random>
#include <string>

#include "tests/support/test.h"

using namespace engine;

namespace {

// The same operations for either value of a bit.
struct Family {
  char bit;
  decltype(&BitmapCountSet) count;
  decltype(&BitmapCountSetRuns) count_runs;
  decltype(&BitmapSetRunLength) run_length;
  decltype(&BitmapNextSetRun) next_run;
  decltype(&BitmapLongestSetRun) longest_run;
  decltype(&BitmapFindSetAndClear) find_and_invert;
};

constexpr Family kFamilies[] = {{'0', BitmapCountClear, BitmapCountClearRuns, BitmapClearRunLength,
                                 BitmapNextClearRun, BitmapLongestClearRun, BitmapFindClearAndSet},
                                {'1', BitmapCountSet, BitmapCountSetRuns, BitmapSetRunLength,
                                 BitmapNextSetRun, BitmapLongestSetRun, BitmapFindSetAndClear}};

std::string AsText(BitmapView map) {
  std::string text;
  for (uint32_t i = 0; i < map.bit_count; ++i) text += '0' + (map.bytes[i / 8] >> i % 8 & 1);
  return text;
}

uint32_t RunAt(const std::string& text, char bit, size_t start) {
  if (start >= text.size()) return 0;
  return std::min(text.find_first_not_of(bit, start), text.size()) - start;
}

void CheckAgainstText(const Family& family, BitmapView map, uint32_t start, uint32_t length) {
  std::string text = AsText(map);
  const std::string range = text.substr(std::min<size_t>(start, text.size()), length);
  CHECK(family.count(map, start, length) == std::ranges::count(range, family.bit));

  uint32_t at = start;
  CHECK(family.run_length(map, at, length) == RunAt(range, family.bit, 0));
  CHECK(at == start + RunAt(range, family.bit, 0));

  at = start;
  CHECK(family.next_run(map, at) == RunAt(text, family.bit, text.find(family.bit, start)));
  CHECK(at == text.find(family.bit, start));

  const std::string longest(family.longest_run(map, at), family.bit);
  CHECK(at == (longest.empty() ? kNoBit : text.find(longest)));
  CHECK(text.find(longest + family.bit) == std::string::npos);

  const size_t hint = start < text.size() ? start : 0;
  const size_t found = length == 0 ? kNoBit : text.find(std::string(length, family.bit), hint);
  CHECK(family.find_and_invert(map, length, start) == found);
  if (found != kNoBit) text.replace(found, length, length, family.bit ^ 1);
  CHECK(AsText(map) == text);

  text.erase(std::ranges::unique(text).begin(), text.end());
  CHECK(family.count_runs(map) == std::ranges::count(text, family.bit));
}

}  // namespace

TEST_CASE("bit map searches agree with searches in a text of the same bits") {
  std::mt19937 random{1};
  for (int round = 0; round < 1000; ++round) {
    uint8_t bytes[9];
    for (uint8_t& byte : bytes) byte = random() % 3 == 0 ? random() : -(random() % 2);
    const BitmapView map = BitmapInit(bytes, random() % 73);
    CheckAgainstText(kFamilies[round % 2], map, random() % 80, random() % 24);
  }
}

TEST_CASE("ranges are cut at the end of the map, while filling takes whole bytes") {
  base::Bytes bytes(3);
  const BitmapView map = BitmapInit(bytes.data(), 13);
  BitmapSetRange(map, 6, kNoBit);
  BitmapSetRange(map, 14, 2);
  CHECK(test::ToHex(bytes) == "c01f00");
  BitmapSetAll(map);
  CHECK(test::ToHex(bytes) == "ffff00");
  BitmapClearAll(map);
  CHECK(BitmapCountClear(map) == 13);
}
