// On request, pc.Equipment<FormatLibrary>(): FMIFS.DLL, over mkntfs, mkfs.fat and their checkers.
// It must be there before the library under test loads it.
#pragma once

#include <string>
#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Only NTFS, FAT and FAT32 work. A volume that is in use cannot be formatted or repaired, and a
// check fails if the volume is not consistent in the end.
class FormatLibrary {
 public:
  explicit FormatLibrary(Machine& pc);

  // "format <file system> <media type> <label> <quick>", "check <file system> <four flags>" and
  // "compress <format>".
  std::vector<std::wstring> calls;

 private:
  Hook module_;
};

}  // namespace machine
