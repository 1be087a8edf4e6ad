// Reaches the free MFT records through the file system, which reuses them for new files.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/entry_point.h"
#include "engine/free_space/mft_records.h"
#include "engine/free_space/mft_table.h"
#include "engine/free_space/step.h"
#include "engine/io/file_info.h"
#include "engine/io/fill_files.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

// With this much left for its header and other attributes, a record keeps a file's data itself.
constexpr uint32_t kRecordOverhead = 472;
// The records before it are kept for the file system itself, even when they are free.
constexpr uint32_t kFirstUserRecord = 24;

// A folder of fill files, which goes with all that is in it. Its blocking file takes up the free
// clusters, so that the table has no room to grow and new files get the free records.
//
// Each file stays open, for the library alone, until it is deleted through its handle: a name that
// was closed could meanwhile lead somewhere else, such as through a junction put in its place.
class FillFolder {
 public:
  FillFolder() = default;
  FillFolder(const FillFolder&) = delete;
  FillFolder& operator=(const FillFolder&) = delete;
  ~FillFolder() {
    while (has_files()) DeleteLastFile();
    Remove();
  }

  NTSTATUS Create(std::wstring_view volume_path) {
    RETURN_UNLESS_SUCCESS(CreateFillDirectory(&folder_, &path_, volume_path));
    return CreateFillFile(&blocker_, path_, nullptr, 0);
  }

  NTSTATUS Block(uint64_t bytes) { return SetEndOfFile(blocker_.get(), bytes); }

  // The file stays the folder's.
  NTSTATUS AddFile(uint64_t index, HANDLE* file) {
    base::UniqueHandle created;
    RETURN_UNLESS_SUCCESS(CreateFillFile(&created, path_, nullptr, index));
    *file = files_.emplace_back(std::move(created)).get();
    return STATUS_SUCCESS;
  }

  bool has_files() const { return !files_.empty(); }

  // A file that cannot be deleted now gets another try when the folder goes.
  NTSTATUS DeleteLastFile() {
    const NTSTATUS status = SetDeleteDisposition(files_.back().get(), true);
    if (status != STATUS_SUCCESS) kept_.push_back(std::move(files_.back()));
    files_.pop_back();
    return status;
  }

  // The blocking file was to go when closed; that is asked for once more, since the folder cannot
  // go while it stays. The first failure is the result. What could not be deleted on request still
  // goes as its handle closes.
  NTSTATUS Remove() {
    FirstFailure failure;
    for (base::UniqueHandle& file : std::exchange(kept_, {})) failure.Note(DeleteAndClose(file));
    if (blocker_) failure.Note(DeleteAndClose(blocker_));
    if (folder_) failure.Note(DeleteAndClose(folder_));
    return failure.status();
  }

 private:
  static NTSTATUS DeleteAndClose(base::UniqueHandle& handle) {
    const NTSTATUS status = SetDeleteDisposition(handle.get(), true);
    handle.reset();
    return status;
  }

  std::wstring path_;
  base::UniqueHandle folder_;
  base::UniqueHandle blocker_;
  std::vector<base::UniqueHandle> files_;
  std::vector<base::UniqueHandle> kept_;
};

class RecordFiller {
 public:
  RecordFiller(CEraseContext& context, MftTable& mft)
      : context_(context),
        mft_(mft),
        free_records_(mft.CountFree()),
        content_(mft.record_size() - kRecordOverhead) {}

  Result Run() {
    context_.items_done = 0;
    context_.items_total = free_records_;
    if (free_records_ == 0) return FinishStep(context_, context_.ReportStatus(STATUS_SUCCESS));
    if (const NTSTATUS status = SetUp()) return context_.Finish(kOpenFailed, status);
    const bool finished = FillRecords();
    CleanUp();
    return FinishStep(context_, finished ? failure_.status() : kStatusStopped);
  }

 private:
  NTSTATUS SetUp() {
    RETURN_UNLESS_SUCCESS(folder_.Create(context_.current_path));
    context_.items_done = 2;  // The folder and its blocking file have taken a record each.
    uint64_t free_bytes = 0;
    RETURN_UNLESS_SUCCESS(GetFreeBytes(mft_.handle(), &free_bytes));
    const uint64_t spared = std::min(free_bytes, uint64_t{free_records_} * mft_.record_size());
    const NTSTATUS status =
        folder_.Block(base::RoundDown(free_bytes - spared, mft_.volume().geometry().cluster_size));
    return status == STATUS_DISK_FULL ? STATUS_SUCCESS : status;
  }

  // False after a stop.
  bool FillRecords() {
    bool is_blocked = true;
    while (context_.items_done < free_records_) {
      const NTSTATUS status = FillOneRecord();
      // A full disk is the usual end, but it may also be the folder's index that needs room.
      if (status == STATUS_DISK_FULL && !HasLeftovers()) break;
      if (status == STATUS_DISK_FULL && std::exchange(is_blocked, false)) {
        folder_.Block(0);
        SyncFlush(mft_.handle());
        continue;
      }
      if (!context_.ReportProgress(failure_.Note(status))) return false;
      if (status == STATUS_DISK_FULL) break;
      ++context_.items_done;
    }
    return true;
  }

  NTSTATUS FillOneRecord() {
    HANDLE file = nullptr;
    RETURN_UNLESS_SUCCESS(folder_.AddFile(context_.items_done, &file));
    for (const auto& pass : context_.passes) {
      pass->Fill(content_);
      RETURN_UNLESS_SUCCESS(SyncWriteFile(file, nullptr, content_.data(), content_.size(), 0));
    }
    return STATUS_SUCCESS;
  }

  // Whether a free record may still hold what a deleted file left in it.
  bool HasLeftovers() {
    if (mft_.Read() != kOk) return true;
    CMftRecord record;
    for (uint32_t number = kFirstUserRecord; number < mft_.record_count(); ++number) {
      if (mft_.IsFree(number) && (mft_.volume().ReadRecord(number, &record) != NtfsCode::kOk ||
                                  record.FirstAttribute() != kNoAttribute)) {
        return true;
      }
    }
    return false;
  }

  // The first flush takes the patterns to the disk while their files still exist.
  void CleanUp() {
    failure_.Note(FlushVolume(mft_.handle()));
    while (folder_.has_files()) context_.ReportPassEnd(failure_.Note(folder_.DeleteLastFile()));
    context_.items_done = free_records_;
    context_.ReportProgress();
    failure_.Note(folder_.Remove());
    failure_.Note(FlushVolume(mft_.handle()));
  }

  CEraseContext& context_;
  MftTable& mft_;
  uint32_t free_records_;
  base::Bytes content_;
  FillFolder folder_;
  FirstFailure failure_;
};

}  // namespace

Result FillFreeMFTRecordsOfNtfs(CEraseContext& context, const wchar_t* path,
                                EraseProgressCallback callback, void* user_data,
                                bool keep_counters) {
  return RunEntryPoint(context, [&] {
    MftTable mft{context};
    RETURN_UNLESS_OK(mft.OpenForWipe(path, callback, user_data, keep_counters));
    RETURN_UNLESS_OK(mft.Read());
    return RecordFiller{context, mft}.Run();
  });
}

Result FillFreeMFTRecords(CEraseContext& context, const wchar_t* path, bool /*lock*/,
                          EraseProgressCallback callback, void* user_data, bool /*force*/,
                          bool keep_counters) {
  const Result result = FillFreeMFTRecordsOfNtfs(context, path, callback, user_data, keep_counters);
  return result == kNotNtfs ? kOk : result;
}

}  // namespace engine
