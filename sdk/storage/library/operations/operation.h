// The frame of a published operation:
//
//   return LockedOperation(*this, trace::kGrowVolume)
//       .On(volume)
//       .With(trace::kBytesToGrow, bytes)
//       .Run([&] { ... });
#pragma once

#include <new>

#include "sdk/foundation/publisher.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/model/vocabulary.h"

namespace storage {

// Turns a lack of memory into a status.
template <typename Work>
NTSTATUS Guarded(Work work) try {
  return work();
} catch (const std::bad_alloc&) {
  return kStorageErrors.OutOfMemory();
}

// Forgets the last error and a cancellation, and opens the operation's scope in the trace.
class [[nodiscard]] Operation {
 public:
  explicit Operation(trace::Id id);

  // Traces what the operation works on. Null is passed over.
  Operation& On(const CDrive* drive);
  Operation& On(const CVolume* volume);
  Operation& On(const CRegion* region);
  Operation& On(const DriveSelection& drives);
  Operation& On(const SpannedDiskList& disks);

  // Traces a number, a truth value or a text.
  template <typename Value>
  Operation& With(trace::Id parameter, const Value& value) {
    method_.PublishText(parameter, basement::CUString{value});
    return *this;
  }

  // Does the work, traces its status and hands it back.
  template <typename Work>
  NTSTATUS Run(Work work) {
    return method_.Result(Guarded(work));
  }

 private:
  basement::CMethodPublisher method_;
};

// The locks come first, so an operation that waits for them leaves the running one's error, its
// cancellation and its trace alone. It holds the writers' lock throughout, and the model lock but
// while it waits for the dynamic-disk service.
class [[nodiscard]] LockedOperation : WritersLock, ModelLock, public Operation {
 public:
  LockedOperation(CStorage& storage, trace::Id id) : ModelLock(storage), Operation(id) {}
};

// Has the system look for new devices, and refreshes the model. Collects no garbage.
void RescanAndRefresh(CStorageLib& storage);

// The shared dynamic-disk handler, or null.
CDynamicDiskHandler* DynamicDiskHandler();

// For a step that the user may cancel without cancelling what follows it.
NTSTATUS AbsorbCancellation(NTSTATUS status);

}  // namespace storage
