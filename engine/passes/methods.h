// The wipe methods. Each function replaces the context's passes and gives kOk, kBadArgument for a
// null context, or kOutOfMemory with no pass left.
#pragma once

#include "engine/context.h"

namespace engine {

// Any other number means kThreePassMethod.
enum WipeMethod : uint32_t {
  kThreePassMethod = 0,
  kSevenPassMethod = 1,
  kGutmannMethod = 2,
  kSixPassMethod = 3,
  kRandomMethod = 4,
  kZeroMethod = 6,
};

Result InitQuorvidex(CEraseContext* context, uint32_t method);
// The passes that InitQuorvidex gives a context, counted without one; 0 when memory is short.
uint32_t CountPasses(uint32_t method);

// 0x00, 0xFF, random data.
Result BuildThreePassMethod(CEraseContext* context);
// A byte and its complement, random data, a byte, a byte and its complement, random data.
Result BuildSevenPassMethod(CEraseContext* context);
Result BuildGutmannMethod(CEraseContext* context);
// Three bytes, each followed by its complement.
Result BuildSixPassMethod(CEraseContext* context);
// A count of 0 is a bad argument and leaves the passes as they are.
Result BuildRandomMethod(CEraseContext* context, uint32_t count);
Result BuildZeroMethod(CEraseContext* context);

}  // namespace engine
