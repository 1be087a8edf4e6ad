// What the operations that write to disks and volumes have in common.
#pragma once

#include <functional>
#include <list>

#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/native/native_file_system.h"
#include "sdk/storage/native/system_object.h"

namespace storage {

// The first sector, whatever its size, and what follows it.
inline constexpr size_t kBootAreaSize = 4096;

// For unbuffered transfers. A sector that cannot be read is a failure.
NTSTATUS OpenForWriting(windows_system::CBaseDevice& device, const basement::CUString& path);

// Lifts the write protection of the drive and brings it online, as far as that can be done.
void PrepareForWriting(CDrive& drive);

// Opens a volume for writing all its sectors, and takes it from its file system. A failure when
// the volume cannot be locked, or from XP on dismounted: its file system, still mounted, could
// write back over the sectors what it read before.
NTSTATUS OpenDismounted(windows_system::CNativeFileSystem& device, const CVolume& volume);
// Unlocks such a volume. Where the lock came without a dismount, the file system still holds what
// it read before and would write that back, so it is dismounted first; a failure of that is the
// result.
NTSTATUS UnlockDismounted(windows_system::CNativeFileSystem& device);

// Keeps the volumes in a range of a drive dismounted. From Vista on a mounted file system bars its
// sectors to a handle of the disk; before that it would write its cache back over them.
class [[nodiscard]] DismountedVolumes {
 public:
  DismountedVolumes(const CDrive& drive, const ByteRange& range);
  DismountedVolumes(const DismountedVolumes&) = delete;
  DismountedVolumes& operator=(const DismountedVolumes&) = delete;
  ~DismountedVolumes();

 private:
  std::list<windows_system::CNativeFileSystem> volumes_;
};

// Writes the buffer over the range again and again; the last write may be shorter. After each whole
// buffer `written` gets the bytes done so far, and may end the work with a failure.
NTSTATUS Overwrite(windows_system::CBaseDevice& device, const ByteRange& range,
                   base::ByteSpan buffer,
                   const std::function<NTSTATUS(uint64_t)>& written = nullptr);

// The newest form that this system knows.
LayoutForm NativeLayoutForm();
// Partitions are changed from Windows 2000 on.
NTSTATUS RequirePartitioning();
NTSTATUS RequireBasicDisk(const CDrive& drive);

// Takes the model lock, which guards the storage object's one buffer for layouts.
NTSTATUS ReadLayout(CStorageLib& storage, const windows_system::CBaseDevice& disk,
                    DriveLayout* layout);
// The entry that starts at the offset, in the layout as it is now. The caller holds the model
// lock until it has written the layout back.
NTSTATUS FindEntry(CStorageLib& storage, windows_system::CNativeDevice& disk, uint64_t start,
                   DriveLayout* layout, size_t* index);
NTSTATUS WriteLayout(windows_system::CBaseDevice& disk, const DriveLayout& layout);
// A layout that does not show all of the disk's partitions is not to be edited: written back, it
// would lose the others.
NTSTATUS RequireWholeLayout(const DriveLayout& layout);

// Has the system read a disk's table anew, between two pauses in milliseconds.
void UpdateProperties(windows_system::CBaseDevice& disk, DWORD before, DWORD after);
// Has it make the devices of new partitions, and pauses.
NTSTATUS FindNewDevices(windows_system::CBaseDevice& disk, DWORD after);

// Null and a volume without a letter are passed over.
void RemoveDriveLetter(CVolume* volume);
// Gives the volume back the letter that was taken for an edit that has failed, so that the volume
// stays as it was. Null, a volume that has a letter, and no letter are passed over.
void PutBackDriveLetter(CVolume* volume, wchar_t letter);

}  // namespace storage
