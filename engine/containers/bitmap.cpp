#include "engine/containers/bitmap.h"

#include <algorithm>

#include "base/arithmetic.h"

namespace engine {
namespace {

constexpr bool kClear = false;
constexpr bool kSet = true;

uint8_t UniformByte(bool value) { return value ? 0xFF : 0x00; }
uint8_t Mask(uint32_t bit) { return static_cast<uint8_t>(1U << (bit % kBitsPerByte)); }

// The end of a range cut at the end of the map; never before its start.
uint32_t EndOf(BitmapView map, uint32_t start, uint32_t length) {
  return start < map.bit_count ? start + std::min(length, map.bit_count - start) : start;
}

bool StartsWholeByte(uint32_t bit, uint32_t end) {
  return bit % kBitsPerByte == 0 && end - bit >= kBitsPerByte;
}

void AssignAll(BitmapView map, bool value) {
  std::fill_n(map.bytes, base::DivideRoundingUp(map.bit_count, kBitsPerByte), UniformByte(value));
}

void AssignRange(BitmapView map, bool value, uint32_t start, uint32_t length) {
  const uint32_t end = EndOf(map, start, length);
  for (uint32_t bit = start; bit < end;) {
    const bool whole = StartsWholeByte(bit, end);
    const uint8_t mask = whole ? UniformByte(kSet) : Mask(bit);
    uint8_t& byte = map.bytes[bit / kBitsPerByte];
    byte = value ? byte | mask : byte & ~mask;
    bit += whole ? kBitsPerByte : 1;
  }
}

uint32_t RunLength(BitmapView map, bool value, uint32_t& bit, uint32_t limit = kNoBit) {
  const uint32_t first = bit;
  const uint32_t end = EndOf(map, first, limit);
  while (bit < end) {
    if (StartsWholeByte(bit, end) && map.bytes[bit / kBitsPerByte] == UniformByte(value)) {
      bit += kBitsPerByte;
    } else if (BitmapIsSet(map, bit) == value) {
      ++bit;
    } else {
      break;
    }
  }
  return bit - first;
}

uint32_t NextRun(BitmapView map, bool value, uint32_t& start, uint32_t limit = kNoBit) {
  RunLength(map, !value, start);
  uint32_t end = start;
  const uint32_t length = RunLength(map, value, end, limit);
  if (length == 0) start = kNoBit;
  return length;
}

template <typename Visit>
void ForEachRun(BitmapView map, bool value, uint32_t start, Visit visit) {
  while (const uint32_t length = NextRun(map, value, start)) {
    visit(start, length);
    start += length;
  }
}

uint32_t Count(BitmapView map, bool value, uint32_t start, uint32_t length) {
  map.bit_count = std::min(map.bit_count, EndOf(map, start, length));
  uint32_t count = 0;
  ForEachRun(map, value, start, [&](uint32_t, uint32_t run) { count += run; });
  return count;
}

uint32_t CountRuns(BitmapView map, bool value) {
  uint32_t count = 0;
  ForEachRun(map, value, 0, [&](uint32_t, uint32_t) { ++count; });
  return count;
}

uint32_t LongestRun(BitmapView map, bool value, uint32_t& start) {
  uint32_t longest = 0;
  start = kNoBit;
  ForEachRun(map, value, 0, [&](uint32_t first, uint32_t length) {
    if (length <= longest) return;
    longest = length;
    start = first;
  });
  return longest;
}

uint32_t FindRun(BitmapView map, bool value, uint32_t length, uint32_t hint) {
  uint32_t start = hint < map.bit_count ? hint : 0;
  while (const uint32_t found = NextRun(map, value, start, length)) {
    if (found == length) return start;
    start += found;
  }
  return kNoBit;
}

uint32_t FindAndInvert(BitmapView map, bool value, uint32_t length, uint32_t hint) {
  const uint32_t start = FindRun(map, value, length, hint);
  AssignRange(map, !value, start, length);
  return start;
}

}  // namespace

bool BitmapIsSet(BitmapView map, uint32_t bit) {
  return bit < map.bit_count && (map.bytes[bit / kBitsPerByte] & Mask(bit)) != 0;
}

void BitmapClearAll(BitmapView map) { AssignAll(map, kClear); }
void BitmapSetAll(BitmapView map) { AssignAll(map, kSet); }

void BitmapClearRange(BitmapView map, uint32_t start, uint32_t length) {
  AssignRange(map, kClear, start, length);
}
void BitmapSetRange(BitmapView map, uint32_t start, uint32_t length) {
  AssignRange(map, kSet, start, length);
}

uint32_t BitmapCountClear(BitmapView map, uint32_t start, uint32_t length) {
  return Count(map, kClear, start, length);
}
uint32_t BitmapCountSet(BitmapView map, uint32_t start, uint32_t length) {
  return Count(map, kSet, start, length);
}

uint32_t BitmapCountClearRuns(BitmapView map) { return CountRuns(map, kClear); }
uint32_t BitmapCountSetRuns(BitmapView map) { return CountRuns(map, kSet); }

uint32_t BitmapClearRunLength(BitmapView map, uint32_t& start, uint32_t limit) {
  return RunLength(map, kClear, start, limit);
}
uint32_t BitmapSetRunLength(BitmapView map, uint32_t& start, uint32_t limit) {
  return RunLength(map, kSet, start, limit);
}

uint32_t BitmapNextClearRun(BitmapView map, uint32_t& start) { return NextRun(map, kClear, start); }
uint32_t BitmapNextSetRun(BitmapView map, uint32_t& start) { return NextRun(map, kSet, start); }

uint32_t BitmapLongestClearRun(BitmapView map, uint32_t& start) {
  return LongestRun(map, kClear, start);
}
uint32_t BitmapLongestSetRun(BitmapView map, uint32_t& start) {
  return LongestRun(map, kSet, start);
}

uint32_t BitmapFindClearRun(BitmapView map, uint32_t length, uint32_t hint) {
  return FindRun(map, kClear, length, hint);
}
uint32_t BitmapFindSetRun(BitmapView map, uint32_t length, uint32_t hint) {
  return FindRun(map, kSet, length, hint);
}

uint32_t BitmapFindClearAndSet(BitmapView map, uint32_t length, uint32_t hint) {
  return FindAndInvert(map, kClear, length, hint);
}
uint32_t BitmapFindSetAndClear(BitmapView map, uint32_t length, uint32_t hint) {
  return FindAndInvert(map, kSet, length, hint);
}

}  // namespace engine
