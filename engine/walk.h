// Walks over target lists and folder trees.
#pragma once

#include <string>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/io/sync_io.h"

namespace engine {

// `path` ends with a backslash for a folder. `parent` is the folder above the listed one (for a
// volume's root, the root itself), and empty for a listed file. kStatusStopped ends the walk.
using WalkCallback = NTSTATUS (*)(CEraseContext& context, const std::wstring& path,
                                  std::wstring_view parent, std::wstring_view user_text);

// Any callback may be null.
struct Walk {
  WalkCallback enter = nullptr;  // Any status but 0 skips the folder.
  WalkCallback leave = nullptr;  // After the folder's contents.
  WalkCallback file = nullptr;
  // Junctions and symbolic links are never followed and go to no other callback. Without this one
  // they are neither reported nor counted.
  WalkCallback link = nullptr;
  std::wstring_view user_text = {};
  bool report_open_failure = false;
  // Receives what the callbacks answer, the failures to open or list a folder, and a failure for
  // each listed name that would lead elsewhere.
  FirstFailure* failure = nullptr;
};

// Each file, link and finished folder is reported as finished and added to `items_done`. A stop in
// answer to that report ends the walk; what fails below the folder does not. Gives kStatusStopped,
// or the status of the folder itself.
NTSTATUS WalkDirectoryTree(CEraseContext& context, std::wstring_view folder,
                           std::wstring_view parent, const Walk& walk);

// The list holds NT paths; one that ends with a backslash is a folder. kOk, kOutOfMemory or
// kStopped.
Result WalkTargetList(CEraseContext& context, const kvsdk::array& targets, const Walk& walk);

// Where a callback opens `path`: by its name within the folder that the walk has open, when it is
// one of that folder's entries, so that no folder on the way is looked up again; else by the whole
// path. The location points into `path`.
Location LocateEntry(const CEraseContext& context, std::wstring_view path);

// In a callback for a folder that the walk has been through: that folder, through the walk's
// handle, wherever it has been moved since and whatever has taken its name; else as LocateEntry.
Location LocateLeftFolder(const CEraseContext& context, std::wstring_view path);

// Callbacks that add to `items_total`. A volume's root does not count.
NTSTATUS CountFileEntry(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                        std::wstring_view user_text);
NTSTATUS CountFolderEntry(CEraseContext& context, const std::wstring& path,
                          std::wstring_view parent, std::wstring_view user_text);

// Counts the objects of the list, then works on them as `operation`. kFailed, with the first
// failure as the last status, when any of them failed.
Result CountAndWalk(CEraseContext& context, const kvsdk::array& targets, Operation operation,
                    Walk walk);

}  // namespace engine
