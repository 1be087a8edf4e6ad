#include "engine/entry_point.h"

#include "engine/paths.h"

namespace engine {

Result PrepareToWrite(CEraseContext& context, WorkBuffers buffers) {
  if (context.passes.empty()) return kNoPasses;
  if (context.AllocWorkBuffers(buffers)) return kOk;
  return context.Finish(kOutOfMemory, STATUS_INSUFFICIENT_RESOURCES);
}

void BeginCall(CEraseContext& context, const Call& call, std::wstring_view path) {
  context.progress_callback = call.callback;
  context.user_data = call.user_data;
  context.pass_count = context.GetPassCount();
  context.pass_index_base = 0;
  context.shared_object = false;
  context.stop_deferred = false;
  context.last_status = STATUS_SUCCESS;
  context.BeginObject(call.operation, path, 0);
}

Result BeginWipe(CEraseContext& context, const Call& call, const wchar_t* path, bool keep_counters,
                 WorkBuffers buffers) {
  RETURN_UNLESS_OK(PrepareToWrite(context, buffers));
  if (!path) return kBadArgument;
  BeginCall(context, call, WithoutTrailingBackslash(path));
  if (!keep_counters) {
    context.items_done = 0;
    context.items_total = 1;
  }
  return kOk;
}

}  // namespace engine
