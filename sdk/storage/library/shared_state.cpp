#include "sdk/storage/library/shared_state.h"

#include <objbase.h>

#include <new>

#include "sdk/foundation/singleton.h"
#include "sdk/storage/library/storage_member.h"

namespace storage {

using Holder = basement::Singleton<CStorageLib::CSMember>;

CStorageLib::CSMember& CStorageLib::CSMember::Instance() { return Holder::Instance(); }

CStorageLib::CSMember::~CSMember() {
  TearDown();
  if (auto* member = basement::Singleton<CStorage::CStorageMember>::Existing())
    member->ClearModel();
}

void CStorageLib::CSMember::AddUser() {
  const base::ScopedLock locked{users_lock_};
  if (use_count_++ == 0) SetUp();
}

void CStorageLib::CSMember::RemoveUser() {
  CSMember* const state = Holder::Existing();
  if (state == nullptr) return;
  const base::ScopedLock locked{state->users_lock_};
  if (state->use_count_ != 0 && --state->use_count_ == 0) state->TearDown();
}

void CStorageLib::CSMember::SetUp() {
  windows_system::EnablePrivilege(SE_BACKUP_PRIVILEGE);
  windows_system::EnablePrivilege(SE_RESTORE_PRIVILEGE);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    system = std::make_unique<windows_system::CNativeSystemObject>();
    dynamic_disk_handler = CreateDynamicDiskHandler(*system, model_lock);
  } catch (const std::bad_alloc&) {
    // Basic disks need neither.
  }

  // A drive without a medium must not raise a dialog.
  saved_error_mode_ = SetErrorMode(0);
  SetErrorMode(*saved_error_mode_ | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  LoadFmifs(*this, true);
}

void CStorageLib::CSMember::TearDown() {
  if (saved_error_mode_) SetErrorMode(*saved_error_mode_);
  saved_error_mode_.reset();
  LoadFmifs(*this, false);
  dynamic_disk_handler.reset();
  system.reset();
}

// The model lock is let go only when there is a wait. The count changes under it.
WritersLock::WritersLock(Turn turn) : lock_(CStorageLib::CSMember::Instance().writers_lock) {
  held_ = lock_.TryEnter();
  if (held_ || turn == Turn::kTry) return;
  CStorageLib::CSMember& state = CStorageLib::CSMember::Instance();
  const bool reads = state.model_lock.EntriesHere() != 0;
  if (reads) ++state.released_readers;
  {
    const base::ScopedRelease model{&state.model_lock};
    lock_.Enter();
  }
  if (reads) --state.released_readers;
  held_ = true;
}

WritersLock::~WritersLock() {
  if (held_) lock_.Leave();
}

NTSTATUS LoadFmifs(CStorageLib::CSMember& state, bool load) {
  return load ? state.fmifs.Load() : state.fmifs.Unload();
}

}  // namespace storage
