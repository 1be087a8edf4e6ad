#include "engine/passes/generator.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/md5.h"

namespace engine {
namespace {

constexpr size_t kBlockSize = sizeof(base::Md5::Digest);
static_assert(kBlockSize == kGeneratorBlockSize);
constexpr size_t kBlockWords = kBlockSize / sizeof(uint32_t);

// Any number of the generator's steps at once: state * factor + term.
struct Jump {
  uint32_t factor = 1;
  uint32_t term = 0;

  constexpr uint32_t From(uint32_t state) const { return state * factor + term; }
};

constexpr Jump kStep{214013, 2531011};

// One jump after the other.
constexpr Jump Then(const Jump& first, const Jump& second) {
  return {first.factor * second.factor, second.From(first.term)};
}

// By squaring, so that a jump over a whole buffer costs a few dozen multiplications.
constexpr Jump JumpOver(uint64_t steps) {
  Jump jump;
  for (Jump power = kStep; steps > 0; steps >>= 1, power = Then(power, power)) {
    if (steps & 1) jump = Then(jump, power);
  }
  return jump;
}

// From the state before a block to the state of each of its bytes.
constexpr std::array<Jump, kBlockSize> kJumpToByte = [] {
  std::array<Jump, kBlockSize> jumps;
  for (size_t byte = 0; byte < kBlockSize; ++byte) jumps[byte] = JumpOver(byte + 1);
  return jumps;
}();

void MixPlain(uint32_t state, base::MutableByteSpan buffer) {
  GeneratePlain(state, buffer);
  while (!buffer.empty()) {
    const base::MutableByteSpan block = buffer.first(std::min(buffer.size(), kBlockSize));
    const base::Md5::Digest digest = base::Md5::Of(block);
    for (size_t i = 0; i < block.size(); ++i) block[i] ^= digest[i];
    buffer = buffer.subspan(block.size());
  }
}

// Makes one block in each lane, from the state before it. Vectors travel by reference and these
// templates are always inlined, so they take on the instruction set of the function that uses them.
template <typename Vector>
[[gnu::always_inline]] inline void MixBlocks(const Vector& states, Vector (&words)[kBlockWords]) {
  Vector message[16] = {};
#pragma GCC unroll 16
  for (size_t byte = 0; byte < kBlockSize; ++byte) {
    const Vector state = states * kJumpToByte[byte].factor + kJumpToByte[byte].term;
    message[byte / 4] |= ((state >> 16) & 0xFF) << (byte % 4 * 8);
  }
  // MD5's padding: one set bit, and at the end the length in bits.
  message[kBlockWords] += 0x80;
  message[14] += kBlockSize * 8;

#pragma GCC unroll 4
  for (size_t i = 0; i < kBlockWords; ++i) words[i] = Vector{} + base::Md5::kInitialState[i];
  base::Md5::Compress(words, message);
#pragma GCC unroll 4
  for (size_t i = 0; i < kBlockWords; ++i) words[i] ^= message[i];
}

template <typename Vector>
[[gnu::always_inline]] inline void MixInLanes(uint32_t state, base::MutableByteSpan buffer) {
  constexpr size_t kLanes = sizeof(Vector) / sizeof(uint32_t);
  constexpr size_t kStride = kLanes * kBlockSize;
  constexpr Jump kJumpOverStride = JumpOver(kStride);

  Vector states{};
  for (size_t lane = 0; lane < kLanes; ++lane) {
    states[lane] = state;
    state = kJumpToByte.back().From(state);
  }
  for (; buffer.size() >= kStride; buffer = buffer.subspan(kStride)) {
    Vector words[kBlockWords];
    MixBlocks(states, words);
    uint32_t rows[kBlockWords][kLanes];
    std::memcpy(rows, words, sizeof rows);
    for (size_t lane = 0; lane < kLanes; ++lane) {
#pragma GCC unroll 4
      for (size_t i = 0; i < kBlockWords; ++i) {
        std::memcpy(buffer.data() + lane * kBlockSize + i * 4, &rows[i][lane], 4);
      }
    }
    states = states * kJumpOverStride.factor + kJumpOverStride.term;
  }
  MixPlain(states[0], buffer);
}

// Each vector spans two registers: every step of MD5 waits for the one before it, and the second
// register fills those gaps. The stack is aligned anew, since a host keeps it to 4 bytes only.
[[gnu::target("sse2"), gnu::force_align_arg_pointer]] void MixSse2(uint32_t state,
                                                                   base::MutableByteSpan buffer) {
  using Vector [[gnu::vector_size(2 * 16)]] = uint32_t;
  MixInLanes<Vector>(state, buffer);
}

[[gnu::target("avx2"), gnu::force_align_arg_pointer]] void MixAvx2(uint32_t state,
                                                                   base::MutableByteSpan buffer) {
  using Vector [[gnu::vector_size(2 * 32)]] = uint32_t;
  MixInLanes<Vector>(state, buffer);
}

[[gnu::target("avx512f"), gnu::force_align_arg_pointer]] void MixAvx512(
    uint32_t state, base::MutableByteSpan buffer) {
  using Vector [[gnu::vector_size(2 * 64)]] = uint32_t;
  MixInLanes<Vector>(state, buffer);
}

}  // namespace

namespace {

std::atomic<InstructionSet> most_allowed{InstructionSet::kAvx512};

InstructionSet ProcessorsBest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return InstructionSet::kAvx512;
  if (__builtin_cpu_supports("avx2")) return InstructionSet::kAvx2;
  if (__builtin_cpu_supports("sse2")) return InstructionSet::kSse2;
  return InstructionSet::kPlain;
}

}  // namespace

InstructionSet BestInstructionSet() { return std::min(ProcessorsBest(), most_allowed.load()); }

void AllowInstructionSets(InstructionSet most) { most_allowed = most; }

uint32_t JumpAhead(uint32_t state, uint64_t steps) { return JumpOver(steps).From(state); }

void GeneratePlain(uint32_t state, base::MutableByteSpan buffer) {
  for (uint8_t& byte : buffer) {
    state = kStep.From(state);
    byte = static_cast<uint8_t>(state >> 16);
  }
}

void GenerateMixed(uint32_t state, base::MutableByteSpan buffer, InstructionSet instructions) {
  switch (instructions) {
    case InstructionSet::kAvx512:
      return MixAvx512(state, buffer);
    case InstructionSet::kAvx2:
      return MixAvx2(state, buffer);
    case InstructionSet::kSse2:
      return MixSse2(state, buffer);
    case InstructionSet::kPlain:
      return MixPlain(state, buffer);
  }
}

}  // namespace engine
