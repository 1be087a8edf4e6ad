/*
 * Plays the part of FMIFS.DLL for programs on the test machine. Its exports first note their call
 * for the test to read. FormatEx and Chkdsk then share Run, which reports progress through the
 * caller's callback, finds the volume, does the work on it and reports the result. Failures reach
 * the caller only by that callback, as these two functions return nothing.
 */
#include "tests/machine/system/format_library.h"

#include <optional>

#include "base/text.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

enum Command : ULONG { kProgress = 0, kCannotLock = 8, kDone = 11, kOutput = 14 };
using Callback = BOOLEAN WINAPI(ULONG command, ULONG action, void* argument);

void Note(std::wstring call) {
  const Exclusive exclusive;
  Machine::Current()->Equipment<FormatLibrary>().calls.push_back(std::move(call));
}

Volume* VolumeAt(const std::wstring& root_folder) {
  for (Volume* volume : Machine::Current()->volumes()) {
    // GuidPath() ends in a backslash, so the root folder must too. A path with a drive letter
    // finds nothing.
    if (base::EqualsIgnoreCase(volume->GuidPath(), root_folder)) return volume;
  }
  return nullptr;
}

std::optional<Format> FormatNamed(std::wstring_view name, const Volume& volume) {
  if (name == L"NTFS") return Format::kNtfs;
  if (name == L"FAT32") return Format::kFat32;
  if (name != L"FAT") return std::nullopt;
  // Plain FAT is chosen by size: 10 MiB gives FAT12, 16 MiB already FAT16.
  return volume.size() < 16 * base::kMiB ? Format::kFat12 : Format::kFat16;
}

bool Say(Callback* callback, const char* text) {
  struct {
    ULONG line_count;
    const char* text;
  } output{1, text};
  return callback(kOutput, 0, &output);
}

// Only tests whether a lock could be had and holds nothing afterwards. It reports a failure
// itself, so callers just return false.
bool Lock(const Volume& volume, Callback* callback) {
  const bool is_free =
      !volume.in_use && !volume.is_system && !volume.HoldsPagingFile() && !volume.IsLocked();
  if (!is_free) callback(kCannotLock, 0, nullptr);
  return is_free;
}

// A run that is told to stop ends without a last report.
void Run(const std::wstring& root, Callback* callback, const std::function<bool(Volume&)>& work) {
  for (ULONG percent : {0, 50}) {
    if (!callback(kProgress, 0, &percent)) return;
  }
  if (!Say(callback, " 50\r\n") || !Say(callback, "Working.\r\n")) return;
  // The root comes without its last backslash here, unlike in EnableVolumeCompression.
  Volume* volume = VolumeAt(root + L'\\');
  BOOLEAN succeeded = FALSE;
  try {
    // An exception from the work, such as Reformat's for an unsuitable size, leaves this FALSE,
    // and the last report still follows.
    succeeded = volume != nullptr && work(*volume);
  } catch (const std::runtime_error&) {
    Say(callback, "The volume does not suit the file system.\r\n");
  }
  callback(kDone, 0, &succeeded);
}

void WINAPI FormatEx(const wchar_t* root, ULONG media, const wchar_t* file_system,
                     const wchar_t* label, BOOLEAN quick, ULONG cluster_size, Callback* callback) {
  Note(base::Format(L"format %s %lu %s %d", file_system, media, label, quick));
  Run(root, callback, [&](Volume& volume) {
    const std::optional<Format> format = FormatNamed(file_system, volume);
    // The name is tested first, so that an unknown file system is not reported as a volume that
    // cannot be locked.
    if (!format || !Lock(volume, callback)) return false;
    volume.Reformat(*format, cluster_size, label);
    return true;
  });
}

void WINAPI Chkdsk(const wchar_t* root, const wchar_t* file_system, BOOLEAN fix, BOOLEAN verbose,
                   BOOLEAN only_if_dirty, BOOLEAN scan, void*, void*, Callback* callback) {
  Note(base::Format(L"check %s %d%d%d%d", file_system, fix, verbose, only_if_dirty, scan));
  Run(root, callback, [&](Volume& volume) {
    const std::optional<Format> format = FormatNamed(file_system, volume);
    // A check that fixes nothing needs no lock.
    if (!format || (fix && !Lock(volume, callback))) return false;
    if (fix && !volume.IsConsistent()) {
      using Words = std::vector<std::string>;
      volume.RunChangingTool(format == Format::kNtfs ? Words{"ntfsfix", "--clear-dirty", "{}"}
                                                     : Words{"fsck.fat", "-a", "{}"});
      // The tool changed the image beneath the mount, which has to read it anew before the result
      // is judged.
      volume.Remount();
    }
    // After a repair this is asked again, so success means that the volume is consistent now.
    return static_cast<bool>(volume.IsConsistent());
  });
}

BOOLEAN WINAPI EnableVolumeCompression(const wchar_t* root_folder, USHORT compression) {
  Note(base::Format(L"compress %u", compression));
  const Volume* volume = VolumeAt(root_folder);
  // Nothing on the volume is changed: the answer only tells whether it could be compressed.
  return volume != nullptr && volume->format() == Format::kNtfs;
}

}  // namespace

FormatLibrary::FormatLibrary(Machine&)
    : module_(ProvideModule(L"FMIFS.DLL", {{"FormatEx", reinterpret_cast<void*>(&FormatEx)},
                                           {"Chkdsk", reinterpret_cast<void*>(&Chkdsk)},
                                           {"EnableVolumeCompression",
                                            reinterpret_cast<void*>(&EnableVolumeCompression)}})) {}

}  // namespace machine
