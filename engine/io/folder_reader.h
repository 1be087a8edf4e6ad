#pragma once

#include <string>

#include "base/bytes.h"
#include "base/nt.h"

namespace engine {

struct FolderEntry {
  std::wstring name;  // As the file system gave it; empty when its length was impossible.
  ULONG attributes = 0;
};

// Reads folders one entry at a time, through one buffer.
class FolderReader {
 public:
  FolderReader();

  // The next entry other than "." and "..", or with `restart` the first. STATUS_NO_MORE_FILES at
  // the end, whatever the file system's word for it.
  NTSTATUS Next(HANDLE folder, bool restart, FolderEntry* entry);

 private:
  base::Bytes buffer_;
};

}  // namespace engine
