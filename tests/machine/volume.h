#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/machine/area.h"
#include "tests/machine/plan.h"
#include "tests/machine/volume_device.h"

namespace machine {

class Disk;
class Mount;

// What tests compare to see that a file is as it was.
struct FileState {
  uint64_t length = 0;
  uint64_t allocation = 0;
  ULONG attributes = 0;
  int64_t creation_time = 0;
  int64_t access_time = 0;
  int64_t write_time = 0;
  int64_t change_time = 0;

  bool operator==(const FileState&) const = default;
};

// The device \Device\HarddiskVolume<n>, numbered from 10, also named by its GUID, its letter and
// \Device\Harddisk<d>\Partition<p>.
//
// A `path` is relative to the root, without a leading backslash, and may end in ":stream". The
// functions that take one work beneath Windows' rules (open handles, protection and faults do not
// matter; links are not followed) and throw when they fail.
class Volume : public Area, public VolumeDevice {
 public:
  // Made by Disk::Rescan.
  Volume(Disk& disk, std::wstring name, const PARTITION_INFORMATION_EX& partition);
  ~Volume() override;

  Disk& disk() const { return disk_; }
  const PARTITION_INFORMATION_EX& partition() const { return partition_; }
  uint64_t offset() const { return start_; }
  bool present() const { return present_; }

  // Without a path these name the root folder, and end in a backslash. The device is name().
  std::wstring NtPath(const std::wstring& path = {}) const;     // \??\E:\path, or by its GUID
  std::wstring Win32Path(const std::wstring& path = {}) const;  // E:\path, or GuidPath
  std::wstring GuidPath(const std::wstring& path = {}) const;   // \\?\Volume{...}\path

  // The file system

  Format format() const;
  uint32_t cluster_size() const;
  std::wstring Label() const;
  // Where cluster 0 of the bitmap lies: 0 on NTFS, the data area on FAT.
  uint64_t data_offset() const;
  std::vector<Range> FreeRanges() const;

  // A quick format. Open handles become invalid.
  void Reformat(Format format, uint32_t cluster_size = 0, const std::wstring& label = {});
  // Has the file system read anew, after the image was changed from outside. Without this it keeps
  // its geometry, which suits a test that feeds damaged structures to a reader of the raw volume.
  void Remount();

  bool IsMounted() const;
  bool IsLocked() const;
  // As if another program had a file open: no lock is granted.
  bool in_use = false;
  // As if Windows ran from it: neither a lock nor a dismount is granted.
  bool is_system = false;
  // Whether the machine's registry lists a paging file on its letter. Neither a lock nor a dismount
  // is granted then either.
  bool HoldsPagingFile() const;
  // As on kernels of other makes: raw writes are kept out of the mounted and unlocked file system
  // before Vista too.
  bool guards_raw_writes = false;
  // As ntfs-3g does: the allocation of a stream that lies in its MFT record is given in whole
  // blocks of 512 bytes, more than the record may have room for.
  bool shows_resident_allocation_in_blocks = false;

  // Files. Missing folders are created on the way.

  void WriteFile(const std::wstring& path, base::ByteSpan content);
  void WriteFile(const std::wstring& path, std::string_view content);
  void WriteFileAt(const std::wstring& path, uint64_t offset, base::ByteSpan content);
  void SetLength(const std::wstring& path, uint64_t length);
  // Gives it clusters beyond its end, as a program that crashed leaves them.
  void Preallocate(const std::wstring& path, uint64_t allocation);
  void MakeFolder(const std::wstring& path);
  // An ordinary delete, which leaves the content and the name behind.
  void Delete(const std::wstring& path);
  void SetAttributes(const std::wstring& path, ULONG attributes);
  void SetTimes(const std::wstring& path, int64_t time);
  // Moves every other cluster away, so that no two neighbours stay together.
  void Fragment(const std::wstring& path);

  // NTFS only. A sparse or compressed file is created if it is missing. `target` is an NT path.
  void MakeSparse(const std::wstring& path);
  void MakeCompressed(const std::wstring& path);
  void MakeHardLink(const std::wstring& path, const std::wstring& existing);
  void MakeJunction(const std::wstring& path, const std::wstring& target);
  void MakeSymbolicLink(const std::wstring& path, const std::wstring& target, bool folder = false);
  // A self-relative security descriptor, which the machine keeps beside the image. The file's own,
  // or one without parts where none was set.
  void SetSecurity(const std::wstring& path, base::ByteSpan descriptor);
  base::Bytes Security(const std::wstring& path) const;
  // Makes the MFT grow in this many pieces, with files in the folder "mft-filler".
  void FragmentMft(int pieces = 3);

  bool Exists(const std::wstring& path) const;
  base::Bytes ReadFile(const std::wstring& path) const;
  std::string ReadText(const std::wstring& path) const;
  FileState State(const std::wstring& path) const;
  // The names in a folder, in the file system's order, without "." and ".." and NTFS's own files.
  std::vector<std::wstring> List(const std::wstring& folder = {}) const;
  // Where its clusters lie in the volume, without holes. Empty for a resident file. Knows "$MFT".
  std::vector<Range> RangesOf(const std::wstring& path) const;

  // Secrets. Up to about 600 bytes stay resident in their MFT record.

  Secret PlantInFile(const std::wstring& path, size_t size = 20000);
  // Three stretches of data, with holes before, between and behind them.
  Secret PlantInSparseFile(const std::wstring& path);
  Secret PlantInCompressedFile(const std::wstring& path);
  // Behind the end of an existing file, up to the end of its allocation.
  Secret PlantInSlack(const std::wstring& path);
  // In the content and the name of a file that is then deleted. The next new file may take over its
  // MFT record or its FAT entries: plant last, and for several, plant in files and Delete them.
  Secret PlantInDeletedFile(size_t size = 20000, const std::wstring& folder = {});
  // In every free cluster.
  Secret PlantInFreeSpace();

  // The outside judges

  // ntfsresize and ntfsfix, or fsck.fat.
  ToolResult IsConsistent() const;
  // The content as ntfscat or mtype reads it.
  base::Bytes ReadFromOutside(const std::wstring& path) const;
  // Whether The Sleuth Kit lists the secret's name, as a live, deleted or orphaned file.
  bool ListsName(const Secret& secret) const;
  // Whether The Sleuth Kit finds the secret's content in unallocated clusters.
  bool FreeSpaceHolds(const Secret& secret) const;
  // Whether every free cluster holds nothing but this value.
  bool FreeSpaceIsFilledWith(uint8_t value) const;

  std::shared_ptr<File> Open(OpenRequest& request) override;
  // The state of its file system, for the machine's own use.
  Mount& mount() const { return *mount_; }

 private:
  friend class Disk;
  friend class Mount;

  NTSTATUS OtherControl(Control& control) override;
  void Arrive();
  void Depart();
  void Repartition(const PARTITION_INFORMATION_EX& partition);

  Disk& disk_;
  PARTITION_INFORMATION_EX partition_;
  bool present_ = true;
  std::unique_ptr<Mount> mount_;
};

}  // namespace machine
