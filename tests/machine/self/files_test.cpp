/*
 * These tests change volumes through Win32 and native calls, then compare what those calls report
 * with what can be read from the volume's image. Most cases add volumes to a fresh machine, plant
 * recognisable content, act on it and then ask whether the image still holds it, whether a read
 * from outside agrees and whether the volume is consistent. Many native handles live in a
 * temporary or an inner block, because closing them is part of what is tested: pending deletes and
 * clearing on FAT take effect only then. The later cases also compare the free space Windows
 * reports with the volume's own free ranges, and run several threads on one volume.
 */
#include <random>

#include "base/thread.h"
#include "tests/machine/self/handles.h"

namespace machine {
namespace {

using Names = std::vector<std::wstring>;

// Returns the names in the order the search gives them, unsorted, so callers compare order as well
// as content. A search that cannot start gives an empty list.
Names FindFiles(const std::wstring& pattern) {
  Names names;
  WIN32_FIND_DATAW found;
  // FindFirstFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so it is converted
  // before the handle is tested below.
  const base::UniqueSearch search{base::NullIfInvalid(FindFirstFileW(pattern.c_str(), &found))};
  // A successful first call has already filled `found`, so the body stores that entry before
  // FindNextFileW overwrites it.
  for (bool more = bool{search}; more; more = FindNextFileW(search.get(), &found)) {
    names.push_back(found.cFileName);
  }
  return names;
}

TEST_CASE("the judges read what Win32 wrote, and see what a delete leaves") {
  for (const Format format : kFormats) {
    for (const uint32_t sector_size : {512, 4096}) {
      CAPTURE(int(format));
      CAPTURE(sector_size);
      Machine pc;
      Volume& volume = pc.AddVolume({.format = format}, sector_size);
      const Secret secret;
      const std::wstring path = L"Some folder\\" + secret.FileName();
      // 70001 bytes is no multiple of either sector size: 69632 fills 136 sectors of 512 or 17 of
      // 4096, and 369 bytes are left for a partly used last sector.
      const base::Bytes content = secret.Content(70001);
      // Without this baseline, finding the secret after the delete would not prove that the file
      // had put it there.
      REQUIRE_FALSE(volume.ImageHolds(secret));

      REQUIRE(CreateDirectoryW(volume.Win32Path(L"Some folder").c_str(), nullptr));
      WriteThroughWin32(volume.Win32Path(path), content);
      CHECK(volume.ReadFromOutside(path) == content);
      // Named streams exist on NTFS but not on FAT.
      if (format == Format::kNtfs) {
        WriteThroughWin32(volume.GuidPath(path + L":extra"), secret.Content(5000));
        CHECK(volume.ReadFromOutside(path + L":extra") == secret.Content(5000));
      }
      CHECK(volume.IsConsistent());
      // The content is on the volume at this point but belongs to a file, so a search limited to
      // free space must miss it.
      CHECK_FALSE(volume.FreeSpaceHolds(secret));

      REQUIRE(DeleteFileW(volume.Win32Path(path).c_str()));
      CHECK_FALSE(volume.Exists(path));
      CHECK(volume.IsConsistent());
      // Deleting releases the clusters and the name without overwriting them, so both searches now
      // succeed and the old name can still be found.
      CHECK(volume.ImageHolds(secret));
      CHECK(volume.FreeSpaceHolds(secret));
      CHECK(volume.ListsName(secret));
      // A secret that was never used is the control: a ListsName that always said yes would fail
      // here.
      CHECK_FALSE(volume.ListsName(Secret{}));
    }
  }
}

TEST_CASE("the judges find a damaged volume at fault") {
  Machine pc;
  Volume& ntfs = pc.AddVolume(Format::kNtfs);
  // Zero bits in $Bitmap mark clusters as free, including ones that files still use, and that
  // contradiction is what the check has to notice. The at(0) requires the bitmap to have at least
  // one range.
  ntfs.FillImage(base::Bytes{0}, ntfs.RangesOf(L"$Bitmap").at(0));
  CHECK_FALSE(ntfs.IsConsistent());

  Volume& fat = pc.AddVolume(Format::kFat16);
  fat.PlantInFile(L"file");
  fat.FillImage(base::Bytes{0}, {520, 16});
  CHECK_FALSE(fat.IsConsistent());
}

TEST_CASE("Win32 sees drives, lists, copies and moves") {
  for (const Format format : {Format::kNtfs, Format::kFat32}) {
    Machine pc;
    Volume& volume = pc.AddVolume({.format = format, .label = L"DATA"});
    // FindFiles does not sort. NTFS lists by name and FAT in directory order, so writing a.txt
    // before B.bin makes one expected list fit both.
    volume.WriteFile(L"folder\\a.txt", "one");
    volume.WriteFile(L"folder\\B.bin", "two");

    // Bit 0 stands for A:, so a volume at E: has bit 4, a mask of 16. The literal E: paths further
    // down rely on the first added volume getting that letter.
    CHECK((GetLogicalDrives() & 1 << (volume.letter() - L'A')) != 0);
    // Both roots must end in a backslash, since patterns are appended to them directly and
    // GetVolumeInformationW requires it.
    for (const std::wstring& root : {volume.Win32Path(), volume.GuidPath()}) {
      CHECK(GetDriveTypeW(root.c_str()) == DRIVE_FIXED);
      wchar_t label[MAX_PATH]{};
      wchar_t name[MAX_PATH]{};
      CHECK(GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, name,
                                  MAX_PATH));
      CHECK(std::wstring{label} == L"DATA");
      CHECK(std::wstring{name} == (format == Format::kNtfs ? L"NTFS" : L"FAT32"));
      CHECK(FindFiles(root + L"*") == Names{L"folder"});
      // The upper-case folder name checks that lookups ignore case. A subfolder lists the dot
      // entries, while the root above does not.
      CHECK(FindFiles(root + L"FOLDER\\*.*") == Names{L".", L"..", L"a.txt", L"B.bin"});
      CHECK(FindFiles(root + L"folder\\*.BIN") == Names{L"B.bin"});
      CHECK(GetFileAttributesW((root + L"folder").c_str()) == FILE_ATTRIBUTE_DIRECTORY);
      ULARGE_INTEGER free{};
      CHECK(GetDiskFreeSpaceExW(root.c_str(), &free, nullptr, nullptr));
      CHECK(free.QuadPart > 0);
    }
    // TRUE makes the copy fail if the target already exists.
    CHECK(CopyFileW(L"E:\\folder\\a.txt", L"E:\\copy of a.txt", TRUE));
    // A folder that still has files in it cannot be removed, so it is there to be moved below.
    CHECK_FALSE(RemoveDirectoryW(L"E:\\folder"));
    // MoveFileW does not create missing parents, so the destination folder has to exist first.
    volume.MakeFolder(L"other");
    CHECK(MoveFileW(L"E:\\folder", L"E:\\other\\A longer name"));
    CHECK(volume.ReadText(L"copy of a.txt") == "one");
    CHECK(volume.ReadFromOutside(L"other\\A longer name\\B.bin").size() == 3);
    CHECK(volume.IsConsistent());
    CHECK(FindFiles(L"E:\\other\\*") == Names{L".", L"..", L"A longer name"});
  }
}

TEST_CASE("opens obey rights, sharing, protection and pending deletes") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"file", "data");
  const std::wstring path = volume.NtPath(L"file");

  CHECK(Opened{path + L"\\"}.status == STATUS_OBJECT_NAME_INVALID);
  // Here the missing part is the parent "file2", not the last component, hence a path error
  // instead of a name error.
  CHECK(Opened{path + L"2\\x"}.status == STATUS_OBJECT_PATH_NOT_FOUND);
  // Delete on close needs DELETE access, which kReadWrite does not include.
  CHECK(Opened{path, kReadWrite, FILE_DELETE_ON_CLOSE}.status == STATUS_INVALID_PARAMETER);
  CHECK(Opened{path, GENERIC_READ}.Write(0, 1, 0) == STATUS_ACCESS_DENIED);
  // Unbuffered writes must cover whole sectors, and 100 bytes do not.
  CHECK(Opened{path, kReadWrite, FILE_NO_INTERMEDIATE_BUFFERING}.Write(0, 100, 0) ==
        STATUS_INVALID_PARAMETER);
  {
    // This handle shares reading and deleting but not writing. The default open on the next line
    // asks for write access and is refused, while NtDeleteFile gets through.
    Opened reader{path, GENERIC_READ, 0, FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_DELETE};
    CHECK(Opened{path}.status == STATUS_SHARING_VIOLATION);
    CHECK(NtDeleteFile(base::ObjectName{path}.get()) == STATUS_SUCCESS);
    CHECK(Opened{path, GENERIC_READ}.status == STATUS_DELETE_PENDING);
    // The delete is only pending while `reader` is open: new opens fail, but the name stays until
    // the block ends and the handle closes.
    CHECK(volume.Exists(L"file"));
  }
  CHECK_FALSE(volume.Exists(L"file"));

  volume.WriteFile(L"file", "data");
  {
    Opened file{path};
    LARGE_INTEGER start{};
    LARGE_INTEGER length{.QuadPart = 4};
    // Takes an exclusive lock on bytes 0 to 3 under key 7, failing at once if it cannot be had.
    // The key is part of the lock's ownership, so even this same handle conflicts when it writes
    // with key 0.
    REQUIRE(NtLockFile(file.handle.get(), nullptr, nullptr, nullptr, &file.io, &start, &length, 7,
                       TRUE, TRUE) == STATUS_SUCCESS);
    CHECK(file.Write(0, 1, 0) == STATUS_FILE_LOCK_CONFLICT);
    CHECK(file.Write(0, 1, 0, 7) == STATUS_SUCCESS);
  }
  volume.SetAttributes(L"file", FILE_ATTRIBUTE_READONLY);
  CHECK(Opened{path}.status == STATUS_ACCESS_DENIED);
  // Asking for DELETE alone still opens a read-only file; the refusal comes when it is marked for
  // deletion.
  CHECK(Opened{path, DELETE}.Set(FileDispositionInformation, BOOLEAN{TRUE}) ==
        STATUS_CANNOT_DELETE);
}

TEST_CASE("growing a file clears nothing on NTFS, and on FAT only at the close") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    Machine pc;
    Volume& volume = pc.AddVolume({.format = format, .cluster_size = 4096});
    // 5000 bytes occupy two 4096-byte clusters, so bytes 5000 to 8191 are slack. Growing the file
    // to 8192 therefore takes in the slack without allocating a cluster.
    volume.PlantInFile(L"file", 5000);
    const Secret slack = volume.PlantInSlack(L"file");
    {
      Opened file{volume.NtPath(L"file")};
      REQUIRE(file.Set(FileEndOfFileInformation, int64_t{8192}) == STATUS_SUCCESS);
      // The new last byte reads as zero although the old slack is still on disk, so a read through
      // the file system cannot show whether anything was cleared.
      CHECK(volume.ReadFile(L"file").back() == 0);
      CHECK(volume.ImageHolds(slack));
    }
    // The handle is closed by now. FAT has cleared the added part, while NTFS only remembers how
    // far the data is valid.
    CHECK(volume.ImageHolds(slack) == (format == Format::kNtfs));
    // Writing the last byte, 8191, moves the end of valid data past the gap, so NTFS must now zero
    // bytes 5000 to 8190 as well.
    CHECK(Opened{volume.NtPath(L"file")}.Write(8191, 1, 1) == STATUS_SUCCESS);
    CHECK_FALSE(volume.ImageHolds(slack));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("NTFS has resident, sparse and compressed files") {
  for (const uint32_t cluster_size : {512, 4096}) {
    CAPTURE(cluster_size);
    Machine pc;
    Volume& volume = pc.AddVolume({.format = Format::kNtfs, .cluster_size = cluster_size});
    const Secret resident = volume.PlantInFile(L"KVQXRUBBER1234.BIN", 552);
    // No ranges means that the data has no clusters of its own and lies inside the file's MFT
    // record.
    CHECK(volume.RangesOf(L"KVQXRUBBER1234.BIN").empty());
    CHECK(Opened{volume.NtPath(L"KVQXRUBBER1234.BIN")}.Write(0, 552, 0) == STATUS_SUCCESS);
    CHECK_FALSE(volume.ImageHolds(resident));

    const Secret sparse = volume.PlantInSparseFile(L"sparse");
    const Secret compressed = volume.PlantInCompressedFile(L"compressed");
    for (const auto& [name, secret] : {std::pair{L"sparse", sparse}, {L"compressed", compressed}}) {
      // Allocation below length shows that the file really has holes or compressed units;
      // otherwise the checks that follow would only test an ordinary file.
      CHECK(volume.State(name).allocation < volume.State(name).length);
      CHECK((volume.State(name).attributes &
             (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) != 0);
      CHECK(volume.ReadFromOutside(name) == volume.ReadFile(name));
      CHECK(volume.ImageHolds(secret));
      CHECK(Opened{volume.NtPath(name)}.Write(0, volume.State(name).length, 0x55) ==
            STATUS_SUCCESS);
      CHECK(volume.ReadFromOutside(name) == base::Bytes(volume.State(name).length, 0x55));
    }
    // The sparse file's allocated clusters are overwritten in place. Compressed data is written to
    // other clusters, so the old ones keep the secret after a complete overwrite.
    CHECK_FALSE(volume.ImageHolds(sparse));
    CHECK(volume.ImageHolds(compressed));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("links are followed unless the open says otherwise") {
  // Symbolic links need Vista or later.
  Machine pc{Windows::kVista};
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kFat12);
  other.WriteFile(L"target\\file", "data");
  volume.WriteFile(L"near", "data");
  volume.MakeJunction(L"junction", other.NtPath(L"target"));
  // A relative target is resolved from the folder that holds the link: "folder\..\near" is "near"
  // in the root.
  volume.MakeSymbolicLink(L"folder\\link", L"..\\near");
  volume.MakeHardLink(L"folder\\second", L"near");

  CHECK(Opened{volume.NtPath(L"junction\\file")}.Write(0, 1, 'D') == STATUS_SUCCESS);
  CHECK(Opened{volume.NtPath(L"folder\\link")}.Write(0, 1, 'L') == STATUS_SUCCESS);
  CHECK(other.ReadText(L"target\\file") == "Data");
  // "second" is another name for the file "near", so the 'L' written through the symbolic link
  // shows here too.
  CHECK(volume.ReadText(L"folder\\second") == "Lata");
  // With FILE_OPEN_REPARSE_POINT the link itself is opened and deleted, not its target. "near" is
  // no link and merely loses one of its two names, so its data survives under "folder\second".
  // Each temporary closes at the end of its statement, which completes the delete before Exists is
  // asked.
  for (const wchar_t* name : {L"junction", L"folder\\link", L"near"}) {
    CHECK(Opened{volume.NtPath(name), DELETE, FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE}
              .status == STATUS_SUCCESS);
    CHECK_FALSE(volume.Exists(name));
  }
  CHECK(other.Exists(L"target\\file"));
  CHECK(volume.ReadText(L"folder\\second") == "Lata");
  CHECK(volume.IsConsistent());
}

// Gives the file of `handle` the name `name`, relative to the folder `root`.
NTSTATUS RenameWithin(HANDLE handle, HANDLE root, const std::wstring& name) {
  // The name follows the fixed part without a terminator, and lengths count bytes. On 64-bit
  // Windows "renamed" takes 14 bytes after an offset of 20, so the buffer has 34.
  base::Bytes info(offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(wchar_t));
  base::Store(info, 0,
              FILE_RENAME_INFORMATION{FALSE, root, ULONG(name.size() * sizeof(wchar_t)), {}});
  // Copied after the structure is stored, because the structure's own FileName member overlaps the
  // start of the name.
  std::memcpy(info.data() + offsetof(FILE_RENAME_INFORMATION, FileName), name.data(),
              name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(handle, &io, info.data(), info.size(), FileRenameInformation);
}

TEST_CASE("a name relative to an open folder is found in that folder, not by its path") {
  Machine pc{Windows::kVista};
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kFat12);
  volume.WriteFile(L"folder\\file", "mine");
  volume.WriteFile(L"folder\\file:side", "side");
  other.WriteFile(L"target\\file", "theirs");
  // The default sharing includes FILE_SHARE_DELETE, which lets the folder be moved while this
  // handle stays open.
  const Opened folder{volume.NtPath(L"folder"), FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE};
  REQUIRE(folder.status == STATUS_SUCCESS);
  // Another program moves the folder away and puts a junction to elsewhere under its name.
  REQUIRE(MoveFileW(volume.Win32Path(L"folder").c_str(), volume.Win32Path(L"moved").c_str()));
  volume.MakeJunction(L"folder", other.NtPath(L"target"));

  // The handle follows the folder to "moved", so this opens "moved\file" although "folder" now
  // leads to the other volume.
  Opened file{L"file", kReadWrite, 0, FILE_OPEN, kShareAll, folder.handle.get()};
  CHECK(file.Write(0, 1, 'M') == STATUS_SUCCESS);
  CHECK(Opened{L":side", kReadWrite, 0, FILE_OPEN, kShareAll, file.handle.get()}.Write(0, 1, 'S') ==
        STATUS_SUCCESS);
  CHECK(Opened{L"", kReadWrite, 0, FILE_OPEN, kShareAll, file.handle.get()}.Write(1, 1, 'I') ==
        STATUS_SUCCESS);
  // Renaming needs a handle with DELETE access. `file` was opened without it but shares deletion,
  // so both can be open together.
  Opened renamed{L"file", DELETE, 0, FILE_OPEN, kShareAll, folder.handle.get()};
  CHECK(RenameWithin(renamed.handle.get(), folder.handle.get(), L"renamed") == STATUS_SUCCESS);
  // Within the junction itself there is nothing: its target is reached only through its name.
  const Opened junction{volume.NtPath(L"folder"), FILE_LIST_DIRECTORY,
                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT};
  REQUIRE(junction.status == STATUS_SUCCESS);
  CHECK(Opened{L"file", kReadWrite, 0, FILE_OPEN, kShareAll, junction.handle.get()}.status ==
        STATUS_OBJECT_NAME_NOT_FOUND);

  // "mine" became "Mine" by the write at offset 0 and "MIne" by the write at offset 1, while the
  // junction's target below is untouched.
  CHECK(volume.ReadText(L"moved\\renamed") == "MIne");
  CHECK(volume.ReadText(L"moved\\renamed:side") == "Side");
  CHECK(other.ReadText(L"target\\file") == "theirs");
  CHECK(volume.IsConsistent());
}

// The free space that a size query gives, which the machine counts as it goes, is what the
// volume's bitmap holds.
uint64_t FreeBytesOf(const Volume& volume) {
  uint64_t free = 0;
  for (const Range& range : volume.FreeRanges()) free += range.length;
  return free;
}

// Call this when nothing else is writing, as the two figures are taken one after the other.
void CheckFreeSpaceCount(const Volume& volume) {
  ULARGE_INTEGER free{};
  REQUIRE(GetDiskFreeSpaceExW(volume.Win32Path().c_str(), &free, nullptr, nullptr));
  CHECK(free.QuadPart == FreeBytesOf(volume));
}

TEST_CASE("the MFT and files can be fragmented, and a volume filled") {
  for (const uint32_t cluster_size : {512, 4096, 65536}) {
    CAPTURE(cluster_size);
    Machine pc;
    Volume& volume = pc.AddVolume({.format = Format::kNtfs, .cluster_size = cluster_size});
    volume.FragmentMft(4);
    CHECK(volume.RangesOf(L"$MFT").size() >= 4);
    const Secret secret = volume.PlantInFile(L"file", 5 * cluster_size);
    volume.Fragment(L"file");
    // The file has five clusters, so five ranges mean that no two of them are adjacent.
    CHECK(volume.RangesOf(L"file").size() == 5);
    CHECK(volume.ReadFromOutside(L"file") == secret.Content(5 * cluster_size));
    CheckFreeSpaceCount(volume);

    // Created before the free space is measured, since making the file may itself use some.
    Opened filler{volume.NtPath(L"filler"), kReadWrite, 0, FILE_CREATE};
    const auto free = static_cast<int64_t>(FreeBytesOf(volume));
    // Free space is whole clusters, so one byte more needs a cluster that does not exist. The
    // failed attempt must give back whatever it took, or the exact size on the next line would not
    // fit.
    CHECK(filler.Set(FileEndOfFileInformation, free + 1) == STATUS_DISK_FULL);
    CHECK(filler.Set(FileEndOfFileInformation, free) == STATUS_SUCCESS);
    CHECK(volume.FreeRanges().empty());
    CheckFreeSpaceCount(volume);
    CHECK(volume.IsConsistent());
  }
}

// Random writes, cuts, renames and deletes on a file of the thread's own, against a copy in memory.
bool Churn(const std::wstring& stem, unsigned seed, base::Bytes& expected) {
  // A fixed seed makes each thread's operations repeatable, though not how the threads interleave.
  std::mt19937 random{seed};
  bool ok = true;
  for (int round = 0; round < 40; ++round) {
    const std::wstring name = stem + std::to_wstring(round);
    {
      // Round 0 creates the file unless the caller has made it; later rounds open the name left by
      // the previous rename.
      Opened file{name, kReadWrite, 0, FILE_OPEN_IF};
      // Every third round stays small, ending at byte 599 at most, while the others can reach
      // 98999.
      const size_t offset = random() % (round % 3 == 0 ? 300 : 90000);
      const size_t length = 1 + random() % (round % 3 == 0 ? 300 : 9000);
      // Even rounds set the length to `offset`; odd rounds write and never shorten. Growth is
      // filled with zeros, as a file's is: writing 10 bytes at 5000 into a 1000-byte file gives
      // 5010 bytes, with zeros from 1000 to 4999.
      expected.resize(round % 2 == 0 ? offset : std::max(expected.size(), offset + length));
      if (round % 2 != 0) std::fill_n(&expected[offset], length, round);
      ok &= NT_SUCCESS(round % 2 == 0 ? file.Set(FileEndOfFileInformation, int64_t{offset})
                                      : file.Write(offset, length, round));
    }
    // `stem` is a native path, and dropping its first four characters leaves the form Win32 takes.
    // The file moves on to the next round's number, so after 40 rounds its name ends in 40.
    ok &= MoveFileW(name.substr(4).c_str(), (stem.substr(4) + std::to_wstring(round + 1)).c_str());
  }
  return ok;
}

TEST_CASE("threads can churn a volume at the same time") {
  for (const Format format : {Format::kNtfs, Format::kFat12, Format::kFat32}) {
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    const std::wstring stems[] = {L"plain file ", L"P", L"sparse", L"compressed"};
    if (format == Format::kNtfs) {
      // The name must be the stem plus "0", which Churn opens first; otherwise it would create an
      // ordinary file there.
      volume.MakeSparse(L"sparse0");
      volume.MakeCompressed(L"compressed0");
    }
    base::Bytes expected[std::size(stems)];
    // Each thread writes only its own elements, so no lock is needed. This relies on separate bool
    // objects, which a std::vector<bool> would not give.
    bool ok[std::size(stems)]{};
    {
      // The inner block makes the threads end before their results are read.
      std::vector<base::Thread> threads;
      for (size_t n = 0; n < std::size(stems); ++n) {
        // `n` is captured by value because the loop changes it while threads run; it also serves
        // as the seed.
        threads.emplace_back([&, n] { ok[n] = Churn(volume.NtPath(stems[n]), n, expected[n]); });
      }
    }
    for (size_t n = 0; n < std::size(stems); ++n) {
      CAPTURE(stems[n]);
      CHECK(ok[n]);
      CHECK(volume.ReadFromOutside(stems[n] + L"40") == expected[n]);
    }
    CheckFreeSpaceCount(volume);
    CHECK(volume.IsConsistent());
  }
}

}  // namespace
}  // namespace machine
