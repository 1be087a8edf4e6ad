#pragma once

#include <map>
#include <set>

#include "tests/machine/held_memory.h"
#include "tests/machine/machine.h"
#include "tests/machine/remote.h"
#include "tests/machine/replies.h"

namespace machine {

using protocol::FileSystem;

// A file or the volume itself, opened through the file system.
class MountedFile : public File {
 public:
  MountedFile(Volume& volume, const OpenRequest& request);
  ~MountedFile() override;

  NTSTATUS QueryVolume(ULONG info_class, Answer& answer) override;
  NTSTATUS SetVolume(ULONG info_class, base::ByteSpan input) override;
  void Close() override;
  virtual NTSTATUS FileSystemControl(Control& control) = 0;

  // The file system has gone from under the handle.
  bool dismounted = false;

 protected:
  // Refuses once the handle is dismounted.
  Mount& mount() const;

  Volume& volume_;
};

// What Windows holds of a volume's file system: whether it is mounted or locked, and what is open.
class Mount {
 public:
  explicit Mount(Volume& volume) : volume_(volume) {}
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount();

  Volume& volume() const { return volume_; }

  // Null when the volume has no file system.
  const protocol::VolumeFacts* Probe();
  // These refuse when it has none.
  const protocol::VolumeFacts& facts();
  bool IsNtfs() { return facts().fat_bits == 0; }
  uint64_t FreeClusters();

  template <auto kMethod, typename... Arguments>
  auto Call(const Arguments&... arguments) {
    const Exclusive exclusive;
    return remote::CallOn<kMethod>(number(), arguments...);
  }

  // Of the file system in the back end.
  uint32_t number();

  // A file system is mounted, other than the raw one.
  bool mounted() const { return mounted_; }
  void EnsureMounted();
  void Dismount();

  // The file system is read anew as soon as nothing holds it; but not what its lock holder writes.
  void NoteRawWrite() {
    if (lock_holder == nullptr || in_use_.empty()) stale_ = true;
  }

  // A file system keeps what it has read of its metadata across a lock and an unlock, and drops it
  // only at a dismount: the sectors that it uses when the volume is locked count as read. At its
  // next request after the unlock it writes back what raw writes under the lock have changed, as
  // Windows does when it next changes such a page.
  void NoteLock();
  void NoteLockedWrite(uint64_t offset, uint64_t length);
  void NoteUnlock() { is_write_back_due_ = !cache_.empty(); }
  // From Vista on a mounted file system keeps raw writes through the volume away from all but its
  // boot sectors, and those through the disk away from the whole volume.
  bool Protects(uint64_t offset, uint64_t length) const;
  bool ProtectsFromDisk() const;

  std::vector<MountedFile*> open_files;
  const MountedFile* lock_holder = nullptr;
  // The upper-case paths of what is deleted when its last handle closes.
  std::set<std::wstring> delete_pending;
  // Kept beside the image, which holds none: by file, the descriptor that was set last, whole.
  std::map<protocol::FileId, base::Bytes> security;

 private:
  // Sectors as they were, in copies_.
  struct CachedSectors {
    uint64_t offset;
    size_t start;
    size_t length;
  };
  // What grows with the volume is held apart from the memory of the code under test.
  template <typename T>
  using HeldVector = std::vector<T, HeldAllocator<T>>;

  void Reload();
  void WriteBack();

  Volume& volume_;
  uint32_t number_ = 0;
  protocol::VolumeFacts facts_{};
  bool stale_ = true;
  bool mounted_ = false;
  // By sector, since the last lock: what the file system uses, and what it keeps as it was.
  HeldVector<bool> in_use_;
  HeldVector<bool> kept_;
  HeldVector<CachedSectors> cache_;
  HeldVector<uint8_t> copies_;
  bool is_write_back_due_ = false;
};

// Whether an open may join one that is there.
bool CanShare(const OpenRequest& request, const File& other);

// Refuses a transfer that is not in whole sectors, or unbuffered and from unaligned memory.
void RequireWholeSectors(const File& file, uint32_t sector_size, uint64_t offset,
                         base::ByteSpan data);

}  // namespace machine
