// Searches and changes in a map of bits. Positions and lengths are in bits.
#pragma once

#include <cstdint>

namespace engine {

// Bit i is bit i % 8 of byte i / 8. The view does not own the bytes, and no search looks at the
// spare bits of the last one.
struct BitmapView {
  uint32_t bit_count = 0;
  uint8_t* bytes = nullptr;
};

inline constexpr uint32_t kBitsPerByte = 8;
inline constexpr uint32_t kNoBit = UINT32_MAX;

inline BitmapView BitmapInit(uint8_t* bytes, uint32_t bit_count) { return {bit_count, bytes}; }

// False for a bit beyond the end.
bool BitmapIsSet(BitmapView map, uint32_t bit);

// These two change the spare bits as well.
void BitmapClearAll(BitmapView map);
void BitmapSetAll(BitmapView map);

// A range is cut at the end of the map.
void BitmapClearRange(BitmapView map, uint32_t start, uint32_t length);
void BitmapSetRange(BitmapView map, uint32_t start, uint32_t length);
uint32_t BitmapCountClear(BitmapView map, uint32_t start = 0, uint32_t length = kNoBit);
uint32_t BitmapCountSet(BitmapView map, uint32_t start = 0, uint32_t length = kNoBit);

uint32_t BitmapCountClearRuns(BitmapView map);
uint32_t BitmapCountSetRuns(BitmapView map);

// The length, at most `limit`, of the run that begins at `start`, which moves to its end.
uint32_t BitmapClearRunLength(BitmapView map, uint32_t& start, uint32_t limit = kNoBit);
uint32_t BitmapSetRunLength(BitmapView map, uint32_t& start, uint32_t limit = kNoBit);

// The length of the next run from `start` on, which moves to its first bit; or 0 and kNoBit.
uint32_t BitmapNextClearRun(BitmapView map, uint32_t& start);
uint32_t BitmapNextSetRun(BitmapView map, uint32_t& start);

// The length and the first bit of the first of the longest runs; or 0 and kNoBit.
uint32_t BitmapLongestClearRun(BitmapView map, uint32_t& start);
uint32_t BitmapLongestSetRun(BitmapView map, uint32_t& start);

// The first bit of the first run of at least `length` bits between the hint and the end, or
// kNoBit. A hint beyond the end means 0.
uint32_t BitmapFindClearRun(BitmapView map, uint32_t length, uint32_t hint);
uint32_t BitmapFindSetRun(BitmapView map, uint32_t length, uint32_t hint);

// The same, and the `length` bits found are inverted.
uint32_t BitmapFindClearAndSet(BitmapView map, uint32_t length, uint32_t hint);
uint32_t BitmapFindSetAndClear(BitmapView map, uint32_t length, uint32_t hint);

}  // namespace engine
