#include <atomic>
#include <vector>

#include "base/pages.h"
#include "engine/passes/chunk_filler.h"
#include "tests/engine/rig.h"

using namespace engine;

namespace {

// Numbers every block of 4 KiB that it makes, counting on from fill to fill, so that a chunk shows
// whether it was made anew, and in one go.
constexpr size_t kBlock = 4096;

class NumberingPass final : public CPass {
 public:
  void Fill(base::MutableByteSpan buffer) const override {
    ++fills_;
    filled_ += buffer.size();
    for (size_t at = 0; at + sizeof(uint32_t) <= buffer.size(); at += kBlock) {
      const uint32_t number = ++blocks_;
      std::memcpy(buffer.data() + at, &number, sizeof number);
    }
  }
  bool IsConstant() const override { return false; }

  uint32_t fills() const { return fills_; }
  uint64_t filled() const { return filled_; }

 private:
  mutable std::atomic<uint32_t> fills_{0};
  mutable std::atomic<uint32_t> blocks_{0};
  mutable std::atomic<uint64_t> filled_{0};
};

uint32_t NumberAt(base::MutableByteSpan piece, size_t at) {
  uint32_t number = 0;
  std::memcpy(&number, piece.data() + at, sizeof number);
  return number;
}

// Takes a pass of `total` bytes in chunks of the buffer's size, as a writer does, and gives the
// number of the first block of every piece that it is handed; 0 for a piece whose blocks were not
// made in one go.
std::vector<uint32_t> TakeChunks(const NumberingPass& pass, base::MutableByteSpan buffer,
                                 uint64_t total, ChunkFiller::Waits waits) {
  ChunkFiller filler{pass, buffer, total, ChunkFiller::Pieces::kHalves, waits};
  std::vector<uint32_t> numbers;
  for (uint64_t taken = 0; taken < total;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(total - taken, buffer.size()));
    for (size_t put = 0; put < size;) {
      const base::MutableByteSpan piece = filler.Next(size - put, total - taken - size);
      REQUIRE(!piece.empty());
      uint32_t first = NumberAt(piece, 0);
      for (size_t at = kBlock; at + sizeof(uint32_t) <= piece.size(); at += kBlock) {
        if (NumberAt(piece, at) != NumberAt(piece, 0) + at / kBlock) first = 0;
      }
      numbers.push_back(first);
      put += piece.size();
    }
    taken += size;
  }
  return numbers;
}

bool AllDifferent(std::vector<uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end() && numbers[0] != 0;
}

}  // namespace

TEST_CASE("chunk filler: every chunk of a random pass is made anew, and whole, and in turn") {
  constexpr size_t kTwin = 64 * base::kKiB;
  constexpr auto kDeep = ChunkFiller::Waits::kOnTheWay;
  const struct {
    size_t buffer;
    uint64_t total;
    size_t pieces;  // What the writer is handed.
    size_t made;    // What is made for each piece.
    ChunkFiller::Waits waits = ChunkFiller::Waits::kNone;
  } cases[] = {
      {4096, 3 * 4096 + 100, 4, 4096},                  // Too small to go ahead: filled in place.
      {kTwin, kTwin, 1, kTwin},                         // One chunk: nothing to go ahead of.
      {kTwin, 5 * kTwin + 7, 6, kTwin},                 // A twin buffer.
      {kTwin, 20 * base::kMiB + 7, 321, kTwin, kDeep},  // A deeper ring, gone round.
      {4 * base::kMiB, 2 * 4 * base::kMiB + base::kMiB, 5, 2 * base::kMiB},  // Halves, short end.
  };
  for (const auto& c : cases) {
    CAPTURE(c.buffer);
    CAPTURE(c.total);
    const base::Pages buffer{c.buffer};
    REQUIRE(buffer);
    const NumberingPass pass;
    const std::vector<uint32_t> stamps = TakeChunks(pass, buffer.bytes(), c.total, c.waits);
    CHECK(stamps.size() == c.pieces);
    // In the order that one thread filling each piece in its turn would make them, none skipped.
    bool in_turn = true;
    for (size_t piece = 0; piece < stamps.size(); ++piece) {
      in_turn = in_turn && stamps[piece] == 1 + piece * (c.made / kBlock);
    }
    CHECK(in_turn);
    // No more is made than the pass writes, in whole chunks.
    CHECK(pass.filled() >= c.total);
    CHECK(pass.filled() <= c.pieces * c.made);
  }
}

TEST_CASE("chunk filler: a writer that stops early ends the filler after the batch being made") {
  const base::Pages buffer{64 * base::kKiB};
  REQUIRE(buffer);
  constexpr uint64_t kTotal = 100 * 64 * base::kKiB;
  for (const auto& [waits, most] :
       {std::pair{ChunkFiller::Waits::kNone, 2}, std::pair{ChunkFiller::Waits::kOnTheWay, 8}}) {
    const NumberingPass pass;
    {
      ChunkFiller filler{pass, buffer.bytes(), kTotal, ChunkFiller::Pieces::kWhole, waits};
      CHECK(filler.Next(buffer.size(), kTotal - buffer.size()).size() == buffer.size());
    }
    // The batch that the chunk came from, and at most those ordered ahead of it, each whole.
    CHECK(pass.fills() >= 1);
    CHECK(pass.fills() <= static_cast<uint32_t>(most));
  }
}

TEST_CASE("chunk filler: a constant pass is filled once, for what the pass writes") {
  const base::Pages buffer{64 * base::kKiB};
  REQUIRE(buffer);
  const CBytePass pass{0x5A};
  ChunkFiller filler{pass, buffer.bytes(), 100};
  const base::MutableByteSpan chunk = filler.Next(100, 0);
  CHECK(chunk.size() == 100);
  CHECK(std::all_of(chunk.begin(), chunk.end(), [](uint8_t byte) { return byte == 0x5A; }));
  CHECK(buffer.data()[100] == 0);

  // A stream may have grown since it was measured: a larger chunk is all pattern too.
  const base::MutableByteSpan grown = filler.Next(300, 0);
  CHECK(grown.size() == 300);
  CHECK(std::all_of(grown.begin(), grown.end(), [](uint8_t byte) { return byte == 0x5A; }));
}

TEST_CASE("chunk filler: a writer that cannot take pieces gets whole chunks of a large buffer") {
  // Such as one cluster of 2 MiB, written or moved in one go.
  const base::Pages buffer{2 * base::kMiB};
  REQUIRE(buffer);
  const NumberingPass pass;
  ChunkFiller filler{pass, buffer.bytes(), 3 * buffer.size(), ChunkFiller::Pieces::kWhole};
  for (uint64_t left = 3 * buffer.size(); left > 0; left -= buffer.size()) {
    const base::MutableByteSpan chunk = filler.Next(buffer.size(), left - buffer.size());
    REQUIRE(chunk.size() == buffer.size());
    CHECK(NumberAt(chunk, chunk.size() - kBlock) == NumberAt(chunk, 0) + chunk.size() / kBlock - 1);
  }
}

TEST_CASE("chunk filler: chunks smaller than the buffer share what is made, each its own bytes") {
  // Free runs of one cluster, taken from the buffer of 1 MiB that a whole run could fill.
  const base::Pages buffer{base::kMiB};
  REQUIRE(buffer);
  const NumberingPass pass;
  constexpr uint64_t kTotal = 8 * base::kMiB;
  ChunkFiller filler{pass, buffer.bytes(), kTotal};
  std::vector<uint32_t> numbers;
  bool aligned = true;
  for (uint64_t taken = 0; taken < kTotal; taken += kBlock) {
    const base::MutableByteSpan chunk = filler.Next(kBlock, kTotal - taken - kBlock);
    REQUIRE(chunk.size() == kBlock);
    aligned = aligned && reinterpret_cast<uintptr_t>(chunk.data()) % kBlock == 0;
    numbers.push_back(NumberAt(chunk, 0));
  }
  CHECK(aligned);
  CHECK(AllDifferent(numbers));
  CHECK(pass.filled() <= kTotal + 2 * base::kMiB);
}
