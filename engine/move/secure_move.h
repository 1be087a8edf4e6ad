#pragma once

#include "engine/array.h"
#include "engine/context.h"

namespace engine {

// Moves the listed files and folder trees into the destination folder, and leaves no readable copy
// behind: within a volume by renaming, otherwise by copying and then wiping the source. The copy
// counts as the first pass. Without `ask`, every question is answered with yes.
//
// An object that fails is reported and keeps its source while the others go on; the result is then
// kFailed, with the first failure as the last status.
Result SecureMove(CEraseContext& context, const kvsdk::array* targets, const wchar_t* destination,
                  EraseProgressCallback callback, MoveNotificationCallback ask, void* user_data);

}  // namespace engine
