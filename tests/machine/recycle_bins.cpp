/*
 * Answers the Win32 calls for drive letters and recycle bins from the simulated machine. The
 * constructor installs hooks that look up volumes by letter at the time of the call, so later
 * changes to the machine or to item_counts show at once.
 */
#include "tests/machine/recycle_bins.h"

#include <shellapi.h>

#include "base/text.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

// The basic volume that has the letter. By the letters, since there are far fewer of them than
// volumes on a machine with many disks.
const Volume* VolumeWithLetter(Machine& pc, wchar_t letter) {
  const Names::Resolved resolved = pc.names().Resolve(base::Format(L"\\??\\%c:", letter));
  const auto* volume = dynamic_cast<const Volume*>(resolved.device.get());
  // A path left over means that the letter leads to something below the device and not to the
  // volume itself.
  return volume != nullptr && volume->present() && resolved.path.empty() ? volume : nullptr;
}

const Volume* VolumeAt(Machine& pc, std::wstring_view root) {
  if (root.empty()) return nullptr;
  const Volume* volume = VolumeWithLetter(pc, root[0]);
  return volume != nullptr && volume->Win32Path() == root ? volume : nullptr;
}

DWORD LogicalDrives(Machine& pc) {
  DWORD drives = 0;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    // Bit 0 stands for A, so a volume at D sets bit 3, which is 8.
    if (VolumeWithLetter(pc, letter) != nullptr) drives |= 1u << (letter - L'A');
  }
  return drives;
}

}  // namespace

RecycleBins::RecycleBins(Machine& pc) {
  // The hooks refer to the machine and to this object, so neither may go away or move while they
  // are installed.
  hooks_ = {
      Intercept<decltype(GetLogicalDrives)>(L"kernel32.dll", "GetLogicalDrives",
                                            [&](auto) { return LogicalDrives(pc); }),
      Intercept<decltype(SHQueryRecycleBinW)>(
          L"shell32.dll", "SHQueryRecycleBinW",
          [&, this](auto, const wchar_t* root, SHQUERYRBINFO* bin) {
            if (bin->cbSize != sizeof *bin) return E_INVALIDARG;
            // VolumeAt comes first and turns down an empty root, so root[0] is a letter. A letter
            // without an entry gets one of 0, and its bin counts as empty.
            if (!VolumeAt(pc, root) || item_counts[root[0]] < 0) return E_FAIL;
            bin->i64NumItems = item_counts[root[0]];
            return S_OK;
          }),
      Intercept<decltype(SHEmptyRecycleBinW)>(L"shell32.dll", "SHEmptyRecycleBinW",
                                              [this](auto, HWND, const wchar_t*, DWORD flags) {
                                                emptyings.push_back(flags);
                                                return S_OK;
                                              }),
  };
}

}  // namespace machine
