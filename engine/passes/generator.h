// The generator behind the random passes, and the engine's one hot loop. Nothing here calls
// Windows, so it also builds for the machine that measures it.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace engine {

inline constexpr size_t kGeneratorBlockSize = 16;

// A processor that has one of these has all before it.
enum class InstructionSet { kPlain, kSse2, kAvx2, kAvx512 };

// The best that both the processor and the system support, and that is allowed.
InstructionSet BestInstructionSet();
// For a measurement of the slower ones: none beyond `most` is used from now on, in this module.
void AllowInstructionSets(InstructionSet most);

// The generator's state `steps` steps after `state`. Each byte takes one step, so a fill that
// starts at this state makes the bytes that lie `steps` bytes into a fill from `state`.
uint32_t JumpAhead(uint32_t state, uint64_t steps);

// Bits 16 to 23 of each further state of a linear congruential generator.
void GeneratePlain(uint32_t state, base::MutableByteSpan buffer);

// The same bytes, with each block of 16, and what is left at the end, XORed with its own MD5
// digest. Every instruction set gives the same result. Since the blocks are mixed one by one, a
// buffer can be made in parts that start at multiples of kGeneratorBlockSize, each from its
// JumpAhead state.
void GenerateMixed(uint32_t state, base::MutableByteSpan buffer, InstructionSet instructions);

}  // namespace engine
