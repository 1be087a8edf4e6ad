#include "engine/free_space/mft_table.h"

#include "engine/io/open.h"
#include "engine/paths.h"

namespace engine {

Result MftTable::Open(std::wstring_view volume_path) {
  const NTSTATUS status = OpenVolume(&handle_, WithoutTrailingBackslash(volume_path));
  return status == STATUS_SUCCESS ? kOk : context_.Finish(kOpenFailed, status);
}

Result MftTable::Read() {
  SyncFlush(handle());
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
