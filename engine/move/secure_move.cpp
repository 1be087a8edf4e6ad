#include "engine/move/secure_move.h"

#include "engine/entry_point.h"
#include "engine/move/copy.h"
#include "engine/move/move_file.h"
#include "engine/move/move_folder.h"
#include "engine/paths.h"

namespace engine {

Result SecureMove(CEraseContext& context, const kvsdk::array* targets, const wchar_t* destination,
                  EraseProgressCallback callback, MoveNotificationCallback ask, void* user_data) {
  if (context.passes.empty()) return kNoPasses;
  if (!targets || !destination || *destination == L'\0') return kBadArgument;
  if (targets->count() == 0) return kOk;
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kSmallAndCopy));
    BeginCall(context, {Operation::kCountObjects, callback, user_data});
    context.pass_count += kCopyPass;
    context.pass_index_base = kCopyPass;
    context.move_callback = ask;
    context.move_answers.fill({.proceed = !ask, .for_all = !ask});

    const std::wstring folder = std::wstring{WithoutTrailingBackslash(destination)} + L'\\';
    return CountAndWalk(context, *targets, Operation::kMove,
                        {.enter = MirrorFolder,
                         .leave = RemoveEmptySourceFolder,
                         .file = MoveFile,
                         .link = MoveFile,
                         .user_text = folder,
                         .report_open_failure = true});
  });
}

}  // namespace engine
