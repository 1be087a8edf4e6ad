// The drives as Win32 lists them, and the shell's view of their recycle bins.
//
//   RecycleBins& bins = pc.Equipment<RecycleBins>();
#pragma once

#include <map>
#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Only the machine's own volumes are listed as drives.
class RecycleBins {
 public:
  explicit RecycleBins(Machine& pc);

  // By drive letter. A query fails for a letter without a volume, and where the count is negative.
  std::map<wchar_t, int64_t> item_counts;
  // The flags of each request to empty all bins. Nothing is deleted.
  std::vector<DWORD> emptyings;

 private:
  std::vector<Hook> hooks_;
};

}  // namespace machine
