// The walk callbacks that move the folders of a tree.
#pragma once

#include "engine/walk.h"

namespace engine {

// Creates the folder's counterpart and those above it, with their times and attributes. Refuses,
// with STATUS_INVALID_PARAMETER, a folder that holds the destination, and one whose counterpart is
// the listed folder above it.
NTSTATUS MirrorFolder(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                      std::wstring_view destination_folder);

// Wipes the folder unless something has stayed in it, or it is its own counterpart.
NTSTATUS RemoveEmptySourceFolder(CEraseContext& context, const std::wstring& path,
                                 std::wstring_view parent, std::wstring_view destination_folder);

}  // namespace engine
