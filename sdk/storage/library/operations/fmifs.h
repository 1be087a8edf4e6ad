#pragma once

#include <functional>
#include <map>

#include "base/lock.h"
#include "sdk/storage/library/operations/fmifs_reports.h"

namespace storage {

// The system's FMIFS.DLL.
class Fmifs {
 public:
  // Each is null while it is missing.
  struct EntryPoints {
    void(WINAPI* chkdsk)(const wchar_t* root, const wchar_t* file_system, BOOL fix, BOOL verbose,
                         BOOL only_if_dirty, BOOL scan, void*, void*, FmifsCallback* callback);
    void(WINAPI* format_ex)(const wchar_t* root, MEDIA_TYPE media, const wchar_t* file_system,
                            const wchar_t* label, BOOL quick, ULONG cluster_size,
                            FmifsCallback* callback);
    BOOLEAN(WINAPI* enable_volume_compression)(const wchar_t* root, USHORT compression);
  };

  // Loads what is still missing.
  NTSTATUS Load();
  NTSTATUS Unload();

  const EntryPoints& entry_points() const { return entry_points_; }

  // Makes a call, whose reports go to the callback or else to FormatExCallback. Succeeds when the
  // library reports that it is done and has succeeded. Threads may do so side by side.
  NTSTATUS Run(FmifsCallback* callback, const std::function<void(FmifsCallback*)>& call);

 private:
  struct Call {
    FmifsCallback* callback;
    bool succeeded = false;
  };

  static BOOL WINAPI Relay(FmifsCommand command, uint32_t action, void* argument);
  Call* CallOfThisThread();

  HMODULE module_ = nullptr;
  EntryPoints entry_points_{};

  // A callback gets no context, so a call is known by its thread.
  base::CriticalSection calls_lock_;
  std::map<DWORD, Call*> calls_;
};

// Posts progress and output as status messages, and stops when the user has cancelled.
BOOL WINAPI FormatExCallback(FmifsCommand command, uint32_t action, void* argument);

}  // namespace storage
