#include "engine/free_space/free_clusters.h"

#include <algorithm>
#include <new>

#include "engine/entry_point.h"
#include "engine/free_space/cluster_writer.h"
#include "engine/free_space/step.h"
#include "engine/io/sync_io.h"
#include "engine/io/version.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

// What EnumFreeSpace and WipeFreeSpace work with.
class FreeClusters {
 public:
  explicit FreeClusters(CEraseContext& context) : context_(context) {}

  Result Open(std::wstring_view path) {
    if (const NTSTATUS status = space_.Open(path)) return context_.Finish(kOpenFailed, status);
    context_.items_total = space_.free_clusters;
    if (!bitmap_) throw std::bad_alloc();
    // Only a wipe counts this failure; a listing writes nothing that could be lost.
    failure_.Note(FlushVolume(space_.volume.get()));
    return kOk;
  }

  NTSTATUS List() {
    context_.bytes_total = uint64_t{context_.pass_count} * space_.cluster_size;
    for (FreeRun run{0, 0};;) {
      RETURN_UNLESS_SUCCESS(Find(run.first_lcn + run.length, &run));
      if (!run) break;
      if (!Report(run, STATUS_SUCCESS)) return kStatusStopped;
    }
    Flush();
    return STATUS_SUCCESS;
  }

  NTSTATUS Wipe() {
    if (!IsVistaOrLater() && CanLocateClusters(space_.volume.get())) {
      // Without the lock a file that grows could take a chunk between its search and its write.
      ScopedVolumeLock lock{context_, space_.volume.get(), /*wanted=*/true, /*force=*/true};
      if (lock.held()) {
        lock.NoteRawWrites();
        const NTSTATUS status = WritePasses(DirectWriter{space_});
        if (status != kStatusRefused) {
          const NTSTATUS finished = Finish(status);
          const NTSTATUS released = lock.Release();
          return finished != STATUS_SUCCESS ? finished : released;
        }
        lock.Release();
        // The dismount has taken the file system from under the handle.
        const std::wstring path = space_.path;
        RETURN_UNLESS_SUCCESS(space_.Open(path));
        context_.pass_index = 0;
      }
    }
    return Finish(WritePasses(FillFileWriter{space_}));
  }

 private:
  // Stands for a write that the file system turned away, before anything was reported of it. No
  // native call answers this.
  static constexpr NTSTATUS kStatusRefused = 0x0BADF00E;

  void Flush() const { SyncFlush(space_.volume.get()); }

  NTSTATUS Finish(NTSTATUS status) {
    failure_.Note(FlushVolume(space_.volume.get()));
    return status == kStatusStopped || !failure_ ? status : failure_.status();
  }

  NTSTATUS Find(uint64_t start_lcn, FreeRun* run) {
    return search_.Next(space_.volume.get(), start_lcn, run);
  }

  bool Report(FreeRun run, NTSTATUS status) {
    context_.bytes_done = run.first_lcn;
    context_.items_done = run.length;
    return context_.ReportProgress(status);
  }

  NTSTATUS WritePasses(ClusterWriter&& writer) {
    context_.bytes_total = space_.cluster_size;
    for (const auto& pass : context_.passes) {
      ++context_.pass_index;
      context_.items_done = 0;
      RETURN_UNLESS_SUCCESS(writer.Prepare());
      if (context_.ReportIfFailed(failure_.Note(writer.BeginPass(*pass))) == kStatusStopped) {
        return kStatusStopped;
      }
      if (writer.chunk_clusters() != 0) RETURN_UNLESS_SUCCESS(WriteChunks(writer, *pass));
      if (!context_.ReportPassEnd(failure_.Note(writer.EndPass()))) return kStatusStopped;
    }
    return STATUS_SUCCESS;
  }

  // A move is refused as "already committed" when someone has just taken a part of the chunk, and
  // also when NTFS still holds back clusters that were freed a moment ago. A flush releases those
  // and a new search leaves out what was taken, so only a second refusal counts as "in use".
  NTSTATUS WriteChunks(ClusterWriter& writer, const CPass& pass) {
    uint64_t position = 0;
    bool was_refused = false;
    for (FreeRun chunk;;) {
      RETURN_UNLESS_SUCCESS(Find(position, &chunk));
      if (!chunk) return STATUS_SUCCESS;
      chunk.length = std::min<uint64_t>(chunk.length, writer.chunk_clusters());
      const NTSTATUS status = writer.Write(pass, chunk);
      if (writer.IsRefusal(status)) return kStatusRefused;
      const bool is_taken = status == STATUS_ALREADY_COMMITTED;
      was_refused = is_taken && !was_refused;
      if (was_refused) {
        Flush();
        continue;
      }
      if (!Report(chunk, is_taken ? STATUS_SUCCESS : failure_.Note(status))) return kStatusStopped;
      position = chunk.first_lcn + chunk.length;
    }
  }

  CEraseContext& context_;
  ClusterSpace space_;
  base::Pages bitmap_{kBitmapBufferSize};
  FreeRunSearch search_{bitmap_.bytes()};
  FirstFailure failure_;
};

}  // namespace

Result EnumFreeSpace(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                     void* user_data) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(BeginWipe(context, {Operation::kListFreeClusters, callback, user_data}, path,
                               false, WorkBuffers::kNone));
    context.current_path = path;
    FreeClusters clusters{context};
    RETURN_UNLESS_OK(clusters.Open(path));
    return FinishStep(context, clusters.List(), kOpenFailed);
  });
}

Result WipeFreeSpace(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                     void* user_data, bool keep_counters) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(BeginWipe(context, {Operation::kWipeFreeClusters, callback, user_data}, path,
                               keep_counters, WorkBuffers::kNone));
    FreeClusters clusters{context};
    RETURN_UNLESS_OK(clusters.Open(path));
    return FinishStep(context, clusters.Wipe());
  });
}

}  // namespace engine
