#include "engine/free_space/mft_records.h"

#include "engine/entry_point.h"
#include "engine/free_space/mft_table.h"
#include "engine/free_space/step.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

// The end of a pass is reported after every so many records, so that the caller can always stop.
bool EndsGroup(const MftTable& mft, uint32_t number) {
  return (number + 1) % kBitsPerByte == 0 || number + 1 == mft.record_count();
}

NTSTATUS ListFreeRecords(CEraseContext& context, const MftTable& mft) {
  context.items_done = 0;
  context.items_total = mft.record_count();
  for (uint32_t number = 0; number < mft.record_count(); ++number) {
    if (mft.IsFree(number)) {
      ++context.items_done;
      context.bytes_done = number;
      if (!context.ReportProgress()) return kStatusStopped;
    }
    if (EndsGroup(mft, number) && !context.ReportPassEnd()) return kStatusStopped;
  }
  return STATUS_SUCCESS;
}

enum class RecordState { kInUse, kUnused, kDoubtful, kUnreadable };

class RecordWiper {
 public:
  RecordWiper(CEraseContext& context, MftTable& mft)
      : context_(context), mft_(mft), volume_(mft.volume()), pattern_(mft.record_size()) {}

  Result Run() {
    context_.items_done = 0;
    context_.items_total = mft_.record_count();
    if (const NTSTATUS misplaced = CheckPlaces()) {
      return FinishStep(context_, misplaced, kOpenFailed);
    }
    const NTSTATUS status = VisitRecords();
    write_failure_.Note(FlushVolume(mft_.handle()));
    if (status == kStatusStopped) return FinishStep(context_, status);
    if (write_failure_) return FinishStep(context_, write_failure_.status());
    return FinishStep(context_, read_failure_ ? read_failure_.status() : status, kOpenFailed);
  }

 private:
  // Runs that lead into a file would have the copies of records that it may hold taken for the
  // table's own, and wiped. So before anything is written, every record that tells its number has
  // to lie in its place. What cannot be located or read is left to the wipe, which reports it.
  NTSTATUS CheckPlaces() {
    for (uint32_t number = 0; number < mft_.record_count(); ++number) {
      if (!volume_.CanLocateRecord(number)) break;
      if (volume_.ReadRecord(number, &record_) != NtfsCode::kOk) continue;
      if (!LiesInPlace(number)) return STATUS_DISK_CORRUPT_ERROR;
    }
    return STATUS_SUCCESS;
  }

  // Formatters leave 0 in the reserved records that were never used, which tells nothing. But the
  // file system puts the number into every record that it takes into use, wherever records carry
  // one at all.
  bool LiesInPlace(uint32_t number) const {
    const std::optional<uint32_t> own_number = record_.GetRecordNumber();
    if (!own_number || *own_number == number) return true;
    const bool is_in_use = !mft_.IsFree(number) || (record_.GetFlags() & CMftRecord::kInUse) != 0;
    return *own_number == 0 && !is_in_use;
  }

  NTSTATUS VisitRecords() {
    for (uint32_t number = 0; number < mft_.record_count(); ++number) {
      // The runs have no gaps, so none of the later records could be located either.
      if (!volume_.CanLocateRecord(number)) return STATUS_DISK_CORRUPT_ERROR;
      context_.bytes_done = number;
      RecordState state = Examine(number);
      // Without a lock, files come and go meanwhile. Only what a fresh look confirms is damage.
      if (state == RecordState::kDoubtful && !read_failure_) {
        if (mft_.Read() != kOk) return STATUS_DISK_CORRUPT_ERROR;
        state = Examine(number);
      }
      if (state == RecordState::kDoubtful) read_failure_.Note(STATUS_FILE_CORRUPT_ERROR);
      if (state == RecordState::kUnused) {
        if (!record_.IsBlank()) last_write_ = write_failure_.Note(Overwrite(number));
        ++context_.items_done;
        if (!context_.ReportProgress(last_write_, true)) return kStatusStopped;
      }
      if (EndsGroup(mft_, number) && !context_.ReportPassEnd(last_write_)) return kStatusStopped;
    }
    return STATUS_SUCCESS;
  }

  // Where the record's flag and the bitmap disagree, one of them is wrong; and what is no record at
  // all may be a file's data, to which damaged runs have led.
  RecordState Examine(uint32_t number) {
    if (volume_.ReadRecord(number, &record_) != NtfsCode::kOk) {
      read_failure_.Note(volume_.failure());
      return RecordState::kUnreadable;
    }
    if ((record_.GetFlags() & CMftRecord::kInUse) != 0) return RecordState::kInUse;
    const bool is_unused = mft_.IsFree(number) && (record_.IsFileRecord() || record_.IsBlank());
    return is_unused ? RecordState::kUnused : RecordState::kDoubtful;
  }

  NTSTATUS Overwrite(uint32_t number) {
    FirstFailure failure;
    for (const auto& pass : context_.passes) {
      pass->Fill(pattern_);
      if (failure.Note(StatusOf(volume_.WriteRecord(number, pattern_)))) break;
    }
    failure.Note(StatusOf(volume_.ResetRecord(number)));
    return failure.status();
  }

  NTSTATUS StatusOf(NtfsCode code) const {
    if (code == NtfsCode::kOk) return STATUS_SUCCESS;
    return code == NtfsCode::kFailed ? volume_.failure() : STATUS_INTERNAL_ERROR;
  }

  CEraseContext& context_;
  MftTable& mft_;
  CNtfsVolume& volume_;
  CMftRecord record_;
  base::Bytes pattern_;
  NTSTATUS last_write_ = STATUS_SUCCESS;
  FirstFailure read_failure_;
  FirstFailure write_failure_;
};

}  // namespace

Result EnumFreeMFTRecords(CEraseContext& context, const wchar_t* path,
                          EraseProgressCallback callback, void* user_data) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kNone));
    if (!path) return kBadArgument;
    BeginCall(context, {Operation::kListFreeRecords, callback, user_data});
    MftTable mft{context};
    RETURN_UNLESS_OK(mft.Open(path));
    RETURN_UNLESS_OK(mft.Read());
    return FinishStep(context, ListFreeRecords(context, mft));
  });
}

Result WipeFreeMFTRecords(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters) {
  bool is_unlocked = false;
  const Result result = RunEntryPoint(context, [&] {
    MftTable mft{context};
    RETURN_UNLESS_OK(mft.OpenForWipe(path, callback, user_data, keep_counters));
    if (const NTSTATUS status = CheckRawReading(mft.handle()); !NT_SUCCESS(status)) {
      return context.Finish(kOpenFailed, status);
    }
    RETURN_UNLESS_OK(mft.Read());

    ScopedVolumeLock volume_lock{context, mft.handle(), lock, force};
    if (volume_lock.status() != STATUS_SUCCESS) {
      return context.Finish(kLockRefused, volume_lock.status());
    }
    // A record that is read as free may be given to a new file before its passes are written.
    is_unlocked = !volume_lock.held();
    if (is_unlocked) return kOk;
    // The table may have changed while the caller was being asked about the lock.
    RETURN_UNLESS_OK(mft.Read());
    volume_lock.NoteRawWrites();
    const Result result = RecordWiper{context, mft}.Run();
    const NTSTATUS released = volume_lock.Release();
    return result == kOk && released != STATUS_SUCCESS ? context.Finish(kFailed, released) : result;
  });
  if (!is_unlocked) return result;
  return FillFreeMFTRecordsOfNtfs(context, path, callback, user_data, keep_counters);
}

}  // namespace engine
