#pragma once

#include "engine/walk.h"

#undef MoveFile  // The Windows headers would rename it.

namespace engine {

// Where an object goes: it keeps its path below `parent`, and without one just its name.
std::wstring DestinationOf(std::wstring_view path, std::wstring_view parent,
                           std::wstring_view destination_folder);

// The walk callback that moves a file or a link. A link is moved only within its volume.
NTSTATUS MoveFile(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                  std::wstring_view destination_folder);

}  // namespace engine
