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

  // Guards the drives and volumes of the storage member.
  base::CriticalSection model_lock;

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

// Loads FMIFS.DLL into the state, or unloads it.
NTSTATUS LoadFmifs(CStorageLib::CSMember& state, bool load);

// The back end for this version of Windows; defined by the dynamic-disk layer. COM is initialised
// on the calling thread. The back end may let go of the model's lock while it waits for its
// service. May throw std::bad_alloc.
std::unique_ptr<CDynamicDiskHandler> CreateDynamicDiskHandler(
    const windows_system::CSystemObject& system, base::CriticalSection& model_lock);

}  // namespace storage
