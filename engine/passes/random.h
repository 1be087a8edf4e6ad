// Random data, seeded from the clock at every call: two calls within one tick give the same bytes.
// It is made to overwrite with, never for keys.
#pragma once

#include "base/bytes.h"

namespace engine {

class GeneratorTeam;

// A buffer of a megabyte or more is made by several threads, each its own part; the bytes are
// those that one thread would make.
void FillRandom(base::MutableByteSpan buffer);
// The same with threads that the caller keeps for many fills.
void FillRandom(base::MutableByteSpan buffer, GeneratorTeam& team);
// The generator's own bytes, without the mixing.
void FillPlainRandom(base::MutableByteSpan buffer);

}  // namespace engine
