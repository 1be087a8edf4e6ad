#pragma once

#include <string_view>

#include "engine/context.h"

namespace engine {

// Overwrites the name of an open file or folder by renaming it 62 times within its folder; the last
// name is all 'z'. A name that is taken is left out. Fails only when the folder cannot be opened.
NTSTATUS ScrambleName(CEraseContext& context, HANDLE entry, std::wstring_view path);

}  // namespace engine
