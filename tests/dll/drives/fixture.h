#pragma once

#include <functional>

#include "src/dll/system/registry.h"
#include "tests/dll/loaded_library.h"
#include "tests/dll/races.h"
#include "tests/machine/machine.h"
#include "tests/machine/system/system_root.h"

namespace test {

using base::kMiB;
using machine::Disk;
using machine::Format;
using machine::Op;
using machine::Range;
using machine::Secret;
using machine::Style;
using machine::Volume;
using machine::Windows;

// Windows runs from S:, which a test may give to a volume.
inline constexpr wchar_t kSystemLetter = L'S';

struct Computer {
  Computer() = default;
  // For what the machine must have before the library starts, as the disk services.
  explicit Computer(const std::function<void(machine::Machine&)>& equip)
      : dll{Equipped(pc, equip)} {}

  // A region as the host names it.
  struct Place {
    uint32_t drive_id;
    int index;
  };

  static machine::Version Prepared() {
    SetEnvironmentVariableW(L"SYSTEMDRIVE", L"S:");
    return machine::WindowsOfThisRun();
  }

  Drive Find(const Disk& disk) const {
    dll.RefreshDrives();
    const std::vector<Drive> drives = dll.Drives();
    const auto found = std::ranges::find(drives, uint32_t(disk.number()), &Drive::number);
    REQUIRE((found != drives.end()));
    return *found;
  }

  Place Find(const Volume& volume) const {
    const Drive drive = Find(volume.disk());
    return {drive.id, drive.RegionAt(volume.offset())};
  }

  void SetUp(const Race& race) const {
    dll.SetThreadsLimit(race.threads);
    dll.SetAnalyzeAdvance(Race::kHeadStart);
    dll.SetUpdateInterval(Race::kUpdateInterval);
  }

  // Each text ends with a terminator.
  void SetPagingFiles(const std::wstring& files) const {
    const bool is_vista = pc.version().AtLeast(Windows::kVista);
    REQUIRE(RegWriteMultiString(
        nullptr, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
        is_vista ? L"ExistingPageFiles" : L"PagingFiles", files + L'\0'));
  }

  static LoadedLibrary::StartUp Equipped(machine::Machine& pc,
                                         const std::function<void(machine::Machine&)>& equip) {
    equip(pc);
    return LoadedLibrary::kStarted;
  }

  static machine::SystemRoot& RunWindowsFrom(machine::Machine& pc, wchar_t letter) {
    machine::SystemRoot& root = pc.Equipment<machine::SystemRoot>();
    root.folder = std::wstring{letter} + L":\\WINDOWS";
    return root;
  }

  machine::Machine pc{Prepared()};
  machine::SystemRoot& system_root = RunWindowsFrom(pc, kSystemLetter);
  LoadedLibrary dll;
};

// Changes when any byte before or behind the range does.
inline std::pair<uint64_t, uint64_t> DigestAround(const Disk& disk, Range range) {
  return {disk.Digest({0, range.offset}), disk.Digest({range.offset + range.length})};
}

inline std::pair<uint64_t, uint64_t> DigestAround(const Volume& volume) {
  return DigestAround(volume.disk(), {volume.offset(), volume.size()});
}

}  // namespace test
