#pragma once

#include <memory>
#include <optional>

#include "base/lock.h"
#include "sdk/storage/library/operations/fmifs.h"
#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/model/dynamic_disk_handler.h"
#include "sdk/storage/native/system_object.h"

namespace storage {

// What all storage objects share. The first of them sets it up and the last tears it down.
class CStorageLib::CSMember {
 public:
  static CSMember& Instance();
  // At the end of the process: tears down what is left, and deletes the model.
  ~CSMember();

  void AddUser();
  // Does nothing once the process has destroyed the state.
  static void RemoveUser();

  // Guards the drives and volumes of the storage member. Readers take it alone, for short looks.
  base::CriticalSection model_lock;
  // Held by whoever changes the model or frees its objects, or asks the dynamic-disk service: an
  // operation for all of its work, a refresh for its listing and merge, the garbage collection. It
  // comes before the model lock, which a writer lets go of while the service is asked: no reader
  // waits for the service, and what the writer points to stays, since no other writer can run.
  base::CriticalSection writers_lock;
  // The threads that wait for the writers' lock with the model lock let go. What they have read
  // under it is not freed meanwhile, though a writer may cut it off. Guarded by the model lock.
  uint32_t released_readers = 0;

  // Either is null when there was no memory for it.
  std::unique_ptr<windows_system::CNativeSystemObject> system;
  std::unique_ptr<CDynamicDiskHandler> dynamic_disk_handler;

  Fmifs fmifs;

 private:
  void SetUp();
  void TearDown();

  base::CriticalSection users_lock_;
  uint32_t use_count_ = 0;
  std::optional<UINT> saved_error_mode_;
};

// Holds the writers' lock, see above. One that waits for it while this thread holds the model lock
// alone lets go of that meanwhile, since the writers' lock comes first: what the thread has read
// under it may have been cut off from the model by then, but lives on until a garbage collection
// that begins after the wait. One that only tries may not get it.
class [[nodiscard]] WritersLock {
 public:
  enum class Turn { kWait, kTry };

  explicit WritersLock(Turn turn = Turn::kWait);
  WritersLock(const WritersLock&) = delete;
  WritersLock& operator=(const WritersLock&) = delete;
  ~WritersLock();

  bool held() const { return held_; }

 private:
  base::CriticalSection& lock_;
  bool held_ = false;
};

// Loads FMIFS.DLL into the state, or unloads it.
NTSTATUS LoadFmifs(CStorageLib::CSMember& state, bool load);

// The back end for this version of Windows; defined by the dynamic-disk layer. COM is initialised
// on the calling thread. The back end lets go of the model's lock while it waits for its service:
// a thread that holds the model lock when it calls the back end holds the writers' lock too. May
// throw std::bad_alloc.
std::unique_ptr<CDynamicDiskHandler> CreateDynamicDiskHandler(
    const windows_system::CSystemObject& system, base::CriticalSection& model_lock);

}  // namespace storage
