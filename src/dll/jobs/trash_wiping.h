// The job behind ProcessTrash: a file list made of what is in a user's recycle bins.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/lock.h"
#include "src/dll/jobs/file_wiping.h"

// The roots, as "C:\", of the fixed drives and RAM disks.
std::vector<std::wstring> ListFixedDrives();

class CTrashWiping : public CFileWiping {
 public:
  // Reads the bins; what arrives in them later is not wiped. The SID must be well-formed, or empty
  // for the calling user.
  explicit CTrashWiping(std::wstring sid);

  // False too when a fixed drive could not be asked for its file system: a bin there is not wiped.
  bool Process(uint32_t method, bool analyze_only, FileWipingCallback callback);

 private:
  Outcome FindEntryFolder(const ListEntry& entry, EntryFolder* folder) override;

  void FindRecycleBins();
  // Appends what the bin holds to the list, each subfolder behind its contents. The shell's own
  // files are left out, and no junction or link is entered. The bin itself is listed only when it
  // could not be read, so that its failure is reported.
  void ListBin(const std::wstring& bin);
  void KeepFolder(const std::wstring& path, base::UniqueHandle folder);
  bool IsBin(const ListEntry& entry) const;
  void UpdateRecycleBinIcon() const;

  std::wstring sid_;
  std::vector<std::wstring> roots_;  // Of the fixed drives that hold or may hold a file system.
  bool read_every_drive_ = true;
  std::vector<std::wstring> bins_;
  std::wstring list_;
  // Each folder of the bins that was read, open since then, by its NT path with its backslash.
  // What it held is erased within it, whatever has taken its name meanwhile.
  base::CriticalSection folders_lock_;
  std::map<std::wstring, base::UniqueHandle, std::less<>> folders_;
};
