#include "engine/free_space/mft_table.h"

#include "engine/entry_point.h"
#include "engine/free_space/step.h"
#include "engine/io/open.h"
#include "engine/io/sync_io.h"
#include "engine/paths.h"

namespace engine {

Result MftTable::Open(std::wstring_view volume_path) {
  const NTSTATUS status = OpenVolume(&handle_, WithoutTrailingBackslash(volume_path));
  return status == STATUS_SUCCESS ? kOk : context_.Finish(kOpenFailed, status);
}

Result MftTable::OpenForWipe(const wchar_t* path, EraseProgressCallback callback, void* user_data,
                             bool keep_counters) {
  RETURN_UNLESS_OK(PrepareToWrite(context_, WorkBuffers::kNone));
  if (!path) return kBadArgument;
  BeginEntryWipe(context_, Operation::kWipeRecordsStep, path, callback, user_data, keep_counters);
  return Open(path);
}

// The table is read from the volume, so what the file system still holds back must be there first,
// or a record that was just taken would look free.
Result MftTable::Read() {
  if (const NTSTATUS status = FlushVolume(handle())) return context_.Finish(kOpenFailed, status);
  in_use_ = {};
  volume_.Detach();
  const NtfsCode code = volume_.Attach(handle());
  if (code == NtfsCode::kNotNtfs) return context_.Finish(kNotNtfs, STATUS_SUCCESS);
  if (code != NtfsCode::kOk || volume_.ReadMftBitmap(&bitmap_) != NtfsCode::kOk) {
    return context_.Finish(kOpenFailed, volume_.failure());
  }
  uint64_t count = 0;
  volume_.GetRecordCount(&count);
  in_use_ = BitmapInit(bitmap_.data(), static_cast<uint32_t>(count));
  context_.bytes_total = uint64_t{context_.pass_count} * record_size();
  return kOk;
}

}  // namespace engine
