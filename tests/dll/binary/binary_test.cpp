// The DLL as a file: what it needs from Windows and what it offers.
#include "base/handle.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/test.h"
#include "windows_2000.h"

namespace {

class Image {
 public:
  Image() { REQUIRE(module_); }

  HMODULE module() const { return module_.get(); }

  template <typename T>
  const T* At(DWORD address) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(module()) + address);
  }

  std::wstring TextAt(DWORD address) const { return test::FromUtf8(At<char>(address)); }

  const IMAGE_NT_HEADERS32& headers() const {
    return *At<IMAGE_NT_HEADERS32>(At<IMAGE_DOS_HEADER>(0)->e_lfanew);
  }

  template <typename T>
  const T* Directory(int entry) const {
    return At<T>(headers().OptionalHeader.DataDirectory[entry].VirtualAddress);
  }

 private:
  base::UniqueModule module_{LoadLibraryW(L"kvqxurm.dll")};
};

}  // namespace

TEST_CASE("the DLL is a 32-bit image with ASLR, DEP and a version") {
  const Image image;
  const IMAGE_OPTIONAL_HEADER32& header = image.headers().OptionalHeader;
  CHECK(image.headers().FileHeader.Machine == IMAGE_FILE_MACHINE_I386);
  CHECK(header.MajorSubsystemVersion <= 5);
  CHECK((header.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) != 0);
  CHECK((header.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) != 0);
  CHECK(GetFileVersionInfoSizeW(test::ModulePath(image.module()).c_str(), nullptr) > 0);
}

TEST_CASE("the DLL imports only what Windows 2000 has") {
  const Image image;
  const auto* library = image.Directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT);
  const std::wstring known = base::ToUpper(kWindows2000Imports);
  REQUIRE(library->Name != 0);
  for (; library->Name != 0; ++library) {
    for (const auto* entry = image.At<DWORD>(library->OriginalFirstThunk); *entry != 0; ++entry) {
      REQUIRE_FALSE(IMAGE_SNAP_BY_ORDINAL32(*entry));
      const std::wstring function = image.TextAt(*entry + offsetof(IMAGE_IMPORT_BY_NAME, Name));
      const std::wstring line = L"\n" + image.TextAt(library->Name) + L" " + function + L"\n";
      CHECK_MESSAGE(known.find(base::ToUpper(line)) != std::wstring::npos, line);
    }
  }
}

TEST_CASE("the DLL exports the 33 functions of its header by their plain names, and no others") {
  const Image image;
  const auto* exports = image.Directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
  std::wstring names;
  for (const DWORD address :
       std::span{image.At<DWORD>(exports->AddressOfNames), exports->NumberOfNames}) {
    names += image.TextAt(address) + L' ';
  }
  CHECK(exports->NumberOfFunctions == 33);
  CHECK(names ==
        L"DeinitUrm EraseDisk EraseFreespace EraseRegion FreeDriveProparty FreeShellList "
        L"FreeWin32ErrorMessage GetAnalyzeAdvance GetDriveCount GetDriveProparty "
        L"GetDriveRegionsCount GetRegionProparty GetShellCommand GetShellList GetShellMoveTarget "
        L"GetThreadsLimit GetUpdateInterval GetWin32ErrorMessage GuiTestBareFunky InitUrm "
        L"InstallInvalidParameterHandler InstallUserPrompt MoveFiles ProcessTrash RefreshDrives "
        L"RunList SetAnalyzeAdvance SetShellCommand SetShellList SetShellMoveTarget "
        L"SetThreadsLimit SetUpdateInterval TotalErase ");
}
