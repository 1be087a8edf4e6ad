// The entry points that destroy files and folders. Paths are NT paths.
//
// A file with several hard links loses its content under all its names. A junction or symbolic link
// is removed, and what it points to is left alone.
#pragma once

#include "engine/array.h"
#include "engine/context.h"

namespace engine {

// How many bytes one pass has to write: over every stream of a file, as the erase writes them
// (around the holes of a sparse or compressed one); for a folder, whose path ends with a backslash,
// a nominal size and its named streams. kOk, kOpenFailed or kBadArgument.
Result AnalyzeFile(CEraseContext& context, const wchar_t* path, uint64_t* size);

// Overwrites every stream and the name, and deletes the file. With `shared`, others may have it
// open meanwhile. A stop gives kFailed with kStatusStopped as the last status, unless every stream
// has had a whole pass: then the file goes all the same.
Result EraseFile(CEraseContext& context, const wchar_t* path, bool shared,
                 EraseProgressCallback callback, void* user_data);

// Overwrites the named streams and the name of an empty folder, and deletes it. One that is not
// empty stays, with its streams: kFailed.
Result EraseDirectory(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                      void* user_data);

// Erases the listed files, and the listed folders with all that is in them. An object that fails is
// reported and the others go on; the result is then kFailed.
Result EraseList(CEraseContext& context, const kvsdk::array* targets,
                 EraseProgressCallback callback, void* user_data);

// Whether the file could be opened to be erased.
NTSTATUS TestOpenFile(CEraseContext& context, const wchar_t* path);

}  // namespace engine
