#include "tests/machine/recycle_bins.h"

#include <shellapi.h>

#include "tests/machine/machine.h"

namespace machine {
namespace {

const Volume* VolumeAt(const Machine& pc, std::wstring_view root) {
  for (const Volume* volume : pc.volumes()) {
    if (volume->letter() != 0 && volume->Win32Path() == root) return volume;
  }
  return nullptr;
}

DWORD LogicalDrives(const Machine& pc) {
  DWORD drives = 0;
  for (const Volume* volume : pc.volumes()) {
    if (volume->letter() != 0) drives |= 1u << (volume->letter() - L'A');
  }
  return drives;
}

}  // namespace

RecycleBins::RecycleBins(Machine& pc) {
  hooks_ = {
      Intercept<decltype(GetLogicalDrives)>(L"kernel32.dll", "GetLogicalDrives",
                                            [&](auto) { return LogicalDrives(pc); }),
      Intercept<decltype(SHQueryRecycleBinW)>(
          L"shell32.dll", "SHQueryRecycleBinW",
          [&, this](auto, const wchar_t* root, SHQUERYRBINFO* bin) {
            if (bin->cbSize != sizeof *bin) return E_INVALIDARG;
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
