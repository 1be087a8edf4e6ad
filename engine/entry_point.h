// What the entry points have in common:
//
//   Result WipeSomething(CEraseContext& context, const wchar_t* path, ...) {
//     return RunEntryPoint(context, [&] {
//       RETURN_UNLESS_OK(BeginWipe(context, {Operation::kWipeVolume, callback, user_data}, ...));
//       ...
//       return context.Finish(status);
//     });
//   }
#pragma once

#include <new>
#include <string_view>

#include "engine/context.h"

namespace engine {

struct Call {
  Operation operation;
  EraseProgressCallback callback;
  void* user_data;
};

// Runs the body of an entry point. Memory that runs out anywhere below gives kOutOfMemory.
template <typename Body>
Result RunEntryPoint(CEraseContext& context, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return context.Finish(kOutOfMemory, STATUS_INSUFFICIENT_RESOURCES);
  }
}

// kNoPasses, kOutOfMemory, or kOk when the context has its passes and the buffers.
[[nodiscard]] Result PrepareToWrite(CEraseContext& context, WorkBuffers buffers);

// Installs the call and the current path, sets the pass count to the method's, and clears the pass
// index, its base, the byte counters and the last status. The item counters stay.
void BeginCall(CEraseContext& context, const Call& call, std::wstring_view path = {});

// PrepareToWrite and BeginCall for one volume or disk, whose path becomes the current path without
// its trailing backslash. kBadArgument for a null path. Unless the counters are kept, the items
// start at 0 of 1.
[[nodiscard]] Result BeginWipe(CEraseContext& context, const Call& call, const wchar_t* path,
                               bool keep_counters, WorkBuffers buffers);

}  // namespace engine
