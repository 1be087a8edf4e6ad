#pragma once

#include <cstdint>
#include <string_view>

#include "engine/containers/bitmap.h"
#include "engine/context.h"
#include "engine/ntfs/ntfs_volume.h"

namespace engine {

// The master file table of an open volume, with its bitmap.
class MftTable {
 public:
  explicit MftTable(CEraseContext& context) : context_(context) {}

  // These end the context's operation when they fail: with kOpenFailed, or kNotNtfs.
  Result Open(std::wstring_view volume_path);
  // Starts a wipe of the records first, so also with kNoPasses or kBadArgument.
  Result OpenForWipe(const wchar_t* path, EraseProgressCallback callback, void* user_data,
                     bool keep_counters);
  // Reads the table's place and bitmap, as they are now.
  Result Read();

  HANDLE handle() const { return handle_.get(); }
  CNtfsVolume& volume() { return volume_; }
  uint32_t record_size() const { return volume_.geometry().record_size; }
  uint32_t record_count() const { return in_use_.bit_count; }
  // As the bitmap has it.
  bool IsFree(uint32_t number) const { return !BitmapIsSet(in_use_, number); }
  uint32_t CountFree() const { return BitmapCountClear(in_use_); }

 private:
  CEraseContext& context_;
  base::UniqueHandle handle_;
  CNtfsVolume volume_;
  base::Bytes bitmap_;
  BitmapView in_use_;
};

}  // namespace engine
