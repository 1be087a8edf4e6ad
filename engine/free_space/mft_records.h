// The free records of an NTFS volume's master file table, where deleted files leave their names
// and small contents. A volume's path may end with a backslash.
#pragma once

#include "engine/context.h"

namespace engine {

// Reports each free record, and writes nothing.
Result EnumFreeMFTRecords(CEraseContext& context, const wchar_t* path,
                          EraseProgressCallback callback, void* user_data);

// Overwrites each free record in place with every pass, then leaves an empty record there, while
// the volume is locked; it is dismounted before the unlock. A refused lock asks the retry callback
// and gives kLockRefused, unless `force` is set. Without the lock (not wanted, forced, or the
// callback's choice) a file could take a free record while it is being written: the records are
// then filled as by FillFreeMFTRecordsOfNtfs. The wipe goes on after a record that cannot be
// written (kFailed) or that is unreadable or damaged (kOpenFailed); a damaged one is never written.
Result WipeFreeMFTRecords(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters);

// Has the file system reuse the free records for small files of patterns, and deletes those again.
// Needs no lock, and ignores `lock` and `force`. kOk for a volume that is not NTFS.
Result FillFreeMFTRecords(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters);

// The same, but kNotNtfs for such a volume.
Result FillFreeMFTRecordsOfNtfs(CEraseContext& context, const wchar_t* path,
                                EraseProgressCallback callback, void* user_data,
                                bool keep_counters);

}  // namespace engine
