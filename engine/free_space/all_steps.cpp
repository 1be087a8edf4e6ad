#include "engine/free_space/all_steps.h"

#include <algorithm>

#include "engine/devices/unused_space.h"
#include "engine/devices/wipe_disk.h"
#include "engine/entry_point.h"
#include "engine/free_space/cluster_tips.h"
#include "engine/free_space/fat_entries.h"
#include "engine/free_space/free_clusters.h"
#include "engine/free_space/mft_records.h"
#include "engine/free_space/step.h"
#include "engine/io/version.h"
#include "engine/text_list.h"

namespace engine {
namespace {

constexpr bool kKeepCounters = true;

struct Request {
  uint32_t CountSteps() const { return tips + entries + free_space; }

  bool tips;
  bool entries;
  bool free_space;
  bool lock;
  EraseProgressCallback callback;
  void* user_data;
  bool force;
};

// Runs the steps, and remembers how the first one that failed ended.
class Steps {
 public:
  Steps(CEraseContext& context, const Request& request, uint32_t targets)
      : context_(context), request_(request) {
    context.items_done = 0;
    context.items_total = uint64_t{request.CountSteps()} * targets;
  }

  // False when a step ended with a stop, or with `fatal`; that is then the result.
  bool RunOnVolume(const wchar_t* path, Result fatal = kStopped) {
    return (!request_.tips || Note(WipeTips(path), fatal)) &&
           (!request_.entries || Note(WipeEntries(path), fatal)) &&
           (!request_.free_space || Note(WipeClusters(path), fatal));
  }

  bool RunOnRegion(const wchar_t* target) {
    // A region is one step, where a volume is up to three.
    context_.items_total -= std::min<uint64_t>(context_.items_total, 2);
    return Note(WipeRegion(ParseUnusedSpaceTarget(target)), kStopped);
  }

  Result Finish() { return context_.Finish(result_, status_); }

 private:
  bool Note(Result result, Result fatal) {
    const bool ends = result == kStopped || result == fatal;
    if (ends || (result != kOk && result_ == kOk)) {
      result_ = result;
      status_ = context_.last_status;
    }
    if (!ends) ++context_.items_done;
    return !ends;
  }

  Result WipeTips(const wchar_t* path) {
    return WipeVolumeClusterTips(context_, path, request_.callback, request_.user_data,
                                 kKeepCounters);
  }

  Result WipeEntries(const wchar_t* path) {
    const auto& [tips, entries, free_space, lock, callback, user_data, force] = request_;
    Result result =
        WipeFreeMFTRecords(context_, path, lock, callback, user_data, force, kKeepCounters);
    if (result != kOk && result != kStopped && result != kNotNtfs && IsVistaOrLater()) {
      result = FillFreeMFTRecordsOfNtfs(context_, path, callback, user_data, kKeepCounters);
    }
    if (result != kNotNtfs) return result;
    return WipeFreeFatEntries(context_, path, lock, callback, user_data, force, kKeepCounters);
  }

  Result WipeClusters(const wchar_t* path) {
    return WipeFreeSpace(context_, path, request_.callback, request_.user_data, kKeepCounters);
  }

  Result WipeRegion(const UnusedSpace& region) {
    if (region.device.empty()) return context_.Finish(kBadArgument, STATUS_INVALID_PARAMETER);
    return WipeRange(context_, region.device.c_str(), region.start, region.length,
                     request_.callback, request_.user_data, kKeepCounters);
  }

  CEraseContext& context_;
  Request request_;
  Result result_ = kOk;
  NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace

Result WipeVolumeFreeSpace(CEraseContext& context, const wchar_t* path, bool tips, bool entries,
                           bool free_space, bool lock, EraseProgressCallback callback,
                           void* user_data, bool force) {
  RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kNone));
  if (!path) return kBadArgument;
  Steps steps{context, {tips, entries, free_space, lock, callback, user_data, force}, 1};
  steps.RunOnVolume(path, kOpenFailed);
  return steps.Finish();
}

Result WipeFreeSpaceList(CEraseContext& context, const kvsdk::array* targets, bool tips,
                         bool entries, bool free_space, bool lock, EraseProgressCallback callback,
                         void* user_data, bool force) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kNone));
    if (!targets) return kBadArgument;
    BeginCall(context, {Operation::kNone, callback, user_data});
    Steps steps{context,
                {tips, entries, free_space, lock, callback, user_data, force},
                static_cast<uint32_t>(targets->count())};
    for (int32_t index = 0; index < targets->count(); ++index) {
      const wchar_t* const target = TextAt(*targets, index);
      const bool is_region = IsUnusedSpaceTarget(target);
      if (!(is_region ? steps.RunOnRegion(target) : steps.RunOnVolume(target))) break;
      const Operation finished = is_region ? Operation::kWipeRange : Operation::kWipeFreeClusters;
      if (!context.ReportItemEnd(finished)) return FinishStep(context, kStatusStopped);
    }
    return steps.Finish();
  });
}

}  // namespace engine
