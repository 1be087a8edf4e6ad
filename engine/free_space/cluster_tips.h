// A stream's tip is the slack between its end of file and the end of its allocation. Compressed,
// sparse, encrypted and resident streams have none.
#pragma once

#include <string>

#include "engine/context.h"

namespace engine {

// Reports pass count x the tips of the file's streams as the bytes total. A path that ends with a
// backslash is only reported.
Result AnalyzeClusterTips(CEraseContext& context, const wchar_t* path,
                          EraseProgressCallback callback, void* user_data);

// Overwrites the tips of the file's streams, with one report for each tip and pass. The file keeps
// its length, times and attributes. A stop gives kFailed, with kStatusStopped as the last status.
Result WipeClusterTips(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                       void* user_data);

// The same for every file of a volume. Between the tips, the byte counters count files and folders.
// Goes on after a file or folder that fails; the result is then kFailed.
Result WipeVolumeClusterTips(CEraseContext& context, const wchar_t* root,
                             EraseProgressCallback callback, void* user_data, bool keep_counters);

// The work on one file, within a call that has begun.
NTSTATUS AnalyzeFileTips(CEraseContext& context, const std::wstring& path);
NTSTATUS WipeFileTips(CEraseContext& context, const std::wstring& path);

}  // namespace engine
