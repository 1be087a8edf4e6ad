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

UINT DriveType(const Volume* volume) {
  if (volume == nullptr) return DRIVE_NO_ROOT_DIR;
  const DiskPlan& plan = volume->disk().plan();
  if (plan.device_type == FILE_DEVICE_CD_ROM) return DRIVE_CDROM;
  return (plan.characteristics & FILE_REMOVABLE_MEDIA) != 0 ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

BOOL CopyFileSystemName(const Volume* volume, wchar_t* name, DWORD capacity) {
  if (volume == nullptr || volume->format() == Format::kRaw) {
    SetLastError(volume ? ERROR_UNRECOGNIZED_VOLUME : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const Format format = volume->format();
  lstrcpynW(name,
            format == Format::kNtfs    ? L"NTFS"
            : format == Format::kFat32 ? L"FAT32"
                                       : L"FAT",
            capacity);
  return TRUE;
}

}  // namespace

RecycleBins::RecycleBins(Machine& pc) {
  hooks_ = {
      Intercept<decltype(GetLogicalDrives)>(L"kernel32.dll", "GetLogicalDrives",
                                            [&](auto) { return LogicalDrives(pc); }),
      Intercept<decltype(GetDriveTypeW)>(
          L"kernel32.dll", "GetDriveTypeW",
          [&](auto, const wchar_t* root) { return DriveType(VolumeAt(pc, root ? root : L"")); }),
      Intercept<decltype(GetVolumeInformationW)>(
          L"kernel32.dll", "GetVolumeInformationW",
          [&](auto, const wchar_t* root, wchar_t*, DWORD, DWORD*, DWORD*, DWORD*, wchar_t* name,
              DWORD capacity) {
            return CopyFileSystemName(VolumeAt(pc, root ? root : L""), name, capacity);
          }),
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
