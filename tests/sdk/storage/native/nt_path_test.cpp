#include "sdk/storage/native/nt_path.h"

#include <array>

#include "tests/sdk/storage/native/listener.h"

using basement::CUString;
using namespace machine;
using namespace windows_system;

TEST_CASE("paths: translation") {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {LR"(C:\Windows\..\x)", LR"(\??\C:\Windows\..\x)"},
      {LR"("C:\a b")", LR"(\??\C:\a b)"},
      {LR"(\??\C:\x)", LR"(\??\C:\x)"},
      {LR"(\\?\C:\x)", LR"(\\?\C:\x)"},
      {LR"(\Device\Harddisk0)", LR"(\Device\Harddisk0)"},
      {LR"(\\server\share\x)", LR"(\??\UNC\server\share\x)"},
      {LR"(\\.\PhysicalDrive0)", LR"(\??\PhysicalDrive0)"},
  };
  CUString nt_path;
  for (const auto& [path, expected] : cases) {
    CHECK(ToNtPathString(path, &nt_path) == STATUS_SUCCESS);
    CHECK(nt_path.str() == expected);
  }

  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  REQUIRE(ToNtPathString(L"sub\\..\\file", &nt_path) == STATUS_SUCCESS);
  CHECK(nt_path.str() == L"\\??\\" + AsFolder(current) + L"file");
  CHECK(ToNtPathString(L"\"", &nt_path) == STATUS_SUCCESS);

  CHECK(ToNtPathString(L"", &nt_path) == STATUS_INVALID_PARAMETER);
  for (const wchar_t* const start : {L"C:\\", L"relative"}) {
    CHECK(ToNtPathString(start + std::wstring(32768, L'x'), &nt_path) == STATUS_NAME_TOO_LONG);
    CHECK(nt_path.IsEmpty());
  }
}

TEST_CASE("paths: the volume and what lies in it") {
  const std::array<const wchar_t*, 3> cases[] = {
      {LR"(\??\C:\dir\file)", LR"(\??\C:)", LR"(dir\file)"},
      {LR"(C:\dir)", L"C:", L"dir"},
      {L"C:", L"C:", L""},
      {LR"(\Device\HarddiskVolume3\dir\file)", LR"(\Device\HarddiskVolume3)", LR"(dir\file)"},
      {LR"(\Device\Harddisk0\Partition1\dir)", LR"(\Device\Harddisk0)", L"dir"},
      {LR"(\Device\HarddiskDmVolumes\PhysicalDmVolumes\BlockVolume2\dir)",
       LR"(\Device\HarddiskDmVolumes\PhysicalDmVolumes\BlockVolume2)", L"dir"},
      {LR"(\\server\share\x)", LR"(\\server)", LR"(\server\share\x)"},
      {LR"(dir\file)", LR"(dir\file)", LR"(dir\file)"},
  };
  CUString part;
  for (const auto& [path, root, rest] : cases) {
    CHECK(SplitVolumeRoot(path, &part));
    CHECK(part.str() == root);
    CHECK(SplitPathInVolume(path, false, &part));
    CHECK(part.str() == rest);
  }
  CHECK(SplitPathInVolume(LR"(C:\dir\file)", true, &part));
  CHECK(part.str() == L"file");
}

TEST_CASE("paths: a busy file exists only for those who say so") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"file", "text");
  CHECK(PathExists(volume.Win32Path(L"file"), false));
  CHECK_FALSE(PathExists(volume.Win32Path(L"other"), true));
  pc.faults().Fail({Op::kOpen}, STATUS_SHARING_VIOLATION);
  CHECK(PathExists(volume.Win32Path(L"file"), true));
  CHECK_FALSE(PathExists(volume.Win32Path(L"file"), false));
}
