// Random data, seeded from the clock at every call: two calls within one tick give the same bytes.
// It is made to overwrite with, never for keys.
#pragma once

#include "base/bytes.h"

namespace engine {

void FillRandom(base::MutableByteSpan buffer);
// The generator's own bytes, without the mixing.
void FillPlainRandom(base::MutableByteSpan buffer);

}  // namespace engine
