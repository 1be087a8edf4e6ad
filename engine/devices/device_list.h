#pragma once

#include "engine/entry_point.h"
#include "engine/text_list.h"

namespace engine {

// Runs `wipe(path, &go_on)` over a list of volumes or disks and reports the end of each as `kind`.
// A stop, or a failure with `go_on` cleared, ends the list with that result. Any other failure
// makes the final result kFailed.
template <typename Wipe>
Result WipeEachDevice(CEraseContext& context, const kvsdk::array* devices, Operation kind,
                      const Call& call, Wipe wipe) {
  if (!devices) return kBadArgument;
  BeginCall(context, call);
  context.items_total = devices->count();
  context.items_done = 0;

  bool failed = false;
  FirstFailure failure;
  for (int32_t index = 0; index < devices->count(); ++index) {
    bool go_on = true;
    const Result result = wipe(TextAt(*devices, index), &go_on);
    if (result == kStopped || !go_on) return result;
    if (result != kOk) {
      failed = true;
      failure.Note(context.last_status);
    }
    ++context.items_done;
    context.ReportItemEnd(kind);
  }
  return context.Finish(failed ? kFailed : kOk, failure.status());
}

}  // namespace engine
