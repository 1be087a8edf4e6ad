// The tip of one stream. `stream` is an entry of the file's stream list, or empty for the unnamed
// stream.
#pragma once

#include <functional>
#include <string>

#include "engine/context.h"

namespace engine {

// Compressed, sparse and encrypted files are left alone.
bool MayHaveTips(ULONG attributes);

// The stream is opened relative to the open `file`; an empty `stream` is the unnamed one.
//
// Adds pass count x the size of the tip to the bytes total.
NTSTATUS AnalyzeStreamTip(CEraseContext& context, HANDLE file, std::wstring_view stream);

// With `raw` the tip is written through the volume, and the file does not change at all. Otherwise,
// and when its clusters cannot be located, the stream is extended over its tip for the time; the
// caller of a wipe that is not raw sees to times and attributes.
NTSTATUS WipeStreamTip(CEraseContext& context, HANDLE file, bool raw, std::wstring_view stream);

// Runs `write` while the file is not protected, then puts its times and attributes back. The first
// status other than 0 is the result.
NTSTATUS WhileUnprotected(HANDLE file, const std::function<NTSTATUS()>& write);

}  // namespace engine
