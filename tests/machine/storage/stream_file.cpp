/*
 * Carries out transfers, range locks and closing for open files, folders and named streams. Reads
 * and writes first pass CheckTransfer, which looks through the locks of every stream open on the
 * mount, and then go to the FileSystem calls. A write only raises modified_; StampIfModified later
 * turns that into new times and the archive bit. Deletion is shared through the mount's
 * delete_pending, a set of upper-cased paths: a handle marks a path there, and the last handle to
 * close on it does the removal.
 */
#include "tests/machine/storage/stream_file.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "base/text.h"

namespace machine {
namespace {

// Subtracts the smaller offset from the larger, so nothing wraps even for ranges near the top of
// 64 bits. Against a lock on bytes 100 to 149, 10 bytes at 90 are clear (10 < 10 fails) and 11
// bytes are not. An empty range overlaps nothing.
bool Overlaps(const RangeLock& lock, uint64_t offset, uint64_t length) {
  return offset < lock.offset ? lock.offset - offset < length && lock.length > 0
                              : offset - lock.offset < lock.length && length > 0;
}

}  // namespace

// The pointers are borrowed from open_files, so use the list at once and do not keep it.
std::vector<StreamFile*> OpenStreams(const Mount& mount) {
  std::vector<StreamFile*> streams;
  for (MountedFile* file : mount.open_files) {
    if (auto* stream = dynamic_cast<StreamFile*>(file)) streams.push_back(stream);
  }
  return streams;
}

StreamFile::StreamFile(Volume& volume, const OpenRequest& request, Place place)
    : MountedFile(volume, request), place_(std::move(place)) {}

std::wstring StreamFile::Path() const {
  return place_.stream.empty() ? place_.Path() : place_.Path() + L":" + place_.stream;
}

bool StreamFile::IsDeletePending() const {
  // Entries are upper-cased when they are inserted, so each lookup and erase must do the same.
  return mount().delete_pending.contains(base::ToUpper(Path()));
}

Mount& StreamFile::Writable() const {
  if (volume_.disk().write_protected) throw Refusal{STATUS_MEDIA_WRITE_PROTECTED};
  return mount();
}

// Only its own handle with its own key gets past an exclusive lock, and no write past a shared one.
void StreamFile::CheckTransfer(const Transfer& transfer, base::ByteSpan data, bool writes) const {
  if (IsFolder()) throw Refusal{STATUS_INVALID_DEVICE_REQUEST};
  if (options() & FILE_NO_INTERMEDIATE_BUFFERING) {
    RequireWholeSectors(*this, volume_.disk().sector_size(), transfer.offset, data);
  }
  for (const StreamFile* file : OpenStreams(mount())) {
    for (const RangeLock& lock : file->locks_) {
      const bool bars = lock.exclusive ? file != this || lock.key != transfer.key : writes;
      // Locks are kept by handle but compared by stream, so another handle on the same stream is
      // barred, while other streams of the file are not.
      if (bars && file->stream() == stream() && Overlaps(lock, transfer.offset, data.size())) {
        throw Refusal{STATUS_FILE_LOCK_CONFLICT};
      }
    }
  }
}

NTSTATUS StreamFile::Read(Transfer& transfer, base::MutableByteSpan buffer) {
  CheckTransfer(transfer, buffer, false);
  if (buffer.empty()) return STATUS_SUCCESS;
  transfer.done = remote::CallInto<&FileSystem::Read>(buffer, mount().number(), stream(),
                                                      transfer.offset, buffer.size());
  // A short read at the end still succeeds; only one that yields no bytes at all is the end of the
  // file.
  return transfer.done > 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE;
}

NTSTATUS StreamFile::Write(Transfer& transfer, base::ByteSpan data) {
  // The real offset must be in place before CheckTransfer, which compares it with the locks and
  // sector bounds.
  if (transfer.offset == kEndOfFile) transfer.offset = Examine().length;
  CheckTransfer(transfer, data, true);
  if (data.empty()) return STATUS_SUCCESS;
  Writable().Call<&FileSystem::Write>(stream(), transfer.offset, data);
  transfer.done = data.size();
  modified_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS StreamFile::Flush() {
  StampIfModified();
  return dismounted ? STATUS_VOLUME_DISMOUNTED : STATUS_SUCCESS;
}

// Shared locks may overlap each other, but an exclusive one clashes with any overlapping lock,
// even one of this same handle, whatever the keys.
NTSTATUS StreamFile::LockRange(const RangeLock& wanted) {
  if (IsFolder()) return STATUS_INVALID_PARAMETER;
  for (const StreamFile* file : OpenStreams(mount())) {
    for (const RangeLock& lock : file->locks_) {
      if ((lock.exclusive || wanted.exclusive) && file->stream() == stream() &&
          Overlaps(lock, wanted.offset, wanted.length)) {
        return STATUS_LOCK_NOT_GRANTED;
      }
    }
  }
  locks_.push_back(wanted);
  return STATUS_SUCCESS;
}

// Only an exact match is released: locks on 0 to 9 and 10 to 19 cannot be undone together as 0 to
// 19. Of equal locks, each call drops one.
NTSTATUS StreamFile::UnlockRange(const RangeLock& given) {
  const auto held = std::ranges::find_if(locks_, [&](const RangeLock& lock) {
    return lock.offset == given.offset && lock.length == given.length && lock.key == given.key;
  });
  if (held == locks_.end()) return STATUS_RANGE_NOT_LOCKED;
  locks_.erase(held);
  return STATUS_SUCCESS;
}

// A change shows in the times and the archive bit only later, at the latest when the handle closes.
void StreamFile::StampIfModified() {
  // Clears the flag while testing it, so one change is stamped once.
  if (!std::exchange(modified_, false)) return;
  LARGE_INTEGER now;
  NtQuerySystemTime(&now);
  // After SetBasic has set a write time through this handle, zero goes in here instead of the
  // present time, so that the caller's choice is not replaced.
  const int64_t write_time = write_time_fixed_ ? 0 : now.QuadPart;
  mount().Call<&FileSystem::SetTimes>(stream().file, protocol::Times{0, 0, write_time, write_time});
  mount().Call<&FileSystem::SetAttributes>(stream().file,
                                           Examine().attributes | FILE_ATTRIBUTE_ARCHIVE);
}

void StreamFile::Close() {
  // Runs on every way out, so the base class closes only after the stamping and removal below.
  const base::ScopeExit leave{[&] { MountedFile::Close(); }};
  if (dismounted) return;
  // Marked before the check that follows, so that a stream about to go is not stamped or settled
  // first.
  if (options() & FILE_DELETE_ON_CLOSE) mount().delete_pending.insert(base::ToUpper(Path()));
  if (!IsDeletePending()) {
    StampIfModified();
    if (allocation_changed_) mount().Call<&FileSystem::SetAllocation>(stream(), 0);
    if (length_changed_) mount().Call<&FileSystem::Settle>(stream());
  }
  RemoveIfDue();
}

// A folder that is not empty by now just stays.
void StreamFile::RemoveIfDue() {
  const auto is_due = [&](const std::wstring& path, auto holds_it) {
    const auto others = OpenStreams(mount());
    // The order matters: the mark is erased only once no other handle holds the path, so until
    // then it stays for a later close. The erase also tells whether a mark was there at all.
    return std::ranges::none_of(others,
                                [&](auto* other) { return other != this && holds_it(*other); }) &&
           mount().delete_pending.erase(base::ToUpper(path)) != 0;
  };
  if (!place_.stream.empty() &&
      is_due(Path(), [&](auto& other) { return other.stream() == stream(); })) {
    mount().Call<&FileSystem::RemoveStream>(stream());
  }
  // Any stream open on the file holds it. If \a.txt is marked and closed while \a.txt:notes is
  // open, the mark stays, and closing the notes handle removes the file.
  if (is_due(place_.Path(), [&](auto& other) { return other.place_.Path() == place_.Path(); })) {
    mount().Call<&FileSystem::Remove>(place_.folder, place_.name);
  }
}

}  // namespace machine
