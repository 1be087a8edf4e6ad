// The job behind ProcessTrash: a file list made of what is in a user's recycle bins.
#pragma once

#include <string>
#include <vector>

#include "src/dll/jobs/file_wiping.h"

// The roots, as "C:\", of the fixed drives and RAM disks.
std::vector<std::wstring> ListFixedDrives();

// Appends the contents of a folder to a target list, each subfolder behind what it holds. The
// shell's own files are left out, and no junction or link is entered.
void ListFolderRecursive(const std::wstring& folder, std::wstring& list);

class CTrashWiping : public CFileWiping {
 public:
  // Reads the bins; what arrives in them later is not wiped. The SID must be well-formed, or empty
  // for the calling user.
  explicit CTrashWiping(std::wstring sid);

  // False too when a fixed drive could not be asked for its file system: a bin there is not wiped.
  bool Process(uint32_t method, bool analyze_only, FileWipingCallback callback);

 private:
  void FindRecycleBins();
  void UpdateRecycleBinIcon() const;

  std::wstring sid_;
  std::vector<std::wstring> roots_;  // Of the fixed drives that hold or may hold a file system.
  bool read_every_drive_ = true;
  std::vector<std::wstring> bins_;
  std::wstring list_;
};
