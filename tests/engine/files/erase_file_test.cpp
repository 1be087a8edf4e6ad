/*
 * Erases files on simulated volumes and checks that their content is gone from the image, that
 * other files stay as they were, and that a failure leaves its status behind. A Secret marks what
 * is planted, so that ImageHolds can look for it in the raw image after the name is gone. Reports
 * go to the Rig, whose stop_at can end an erase half-way. Faults and hooks play the failing device
 * and the other programs: they refuse the nth call, or act just before a chosen one.
 */
#include "engine/files/erase.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "tests/engine/junction_swap.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"

using namespace engine;
using namespace machine;
using test::Heard;
using test::Rig;

namespace {

Result Erase(Rig& rig, const std::wstring& path, bool shared = false) {
  return EraseFile(rig.context, path.c_str(), shared, Rig::Listen, &rig);
}

// The names that an entry was given, from the rename requests.
std::vector<std::wstring> NewNames(Machine& pc) {
  std::vector<std::wstring> names;
  for (const machine::Call& call : pc.record().Find({Op::kSetInformation, FileRenameInformation})) {
    base::ByteReader request{call.head};
    // FileNameLength counts bytes, and the name starts at the offset of FileName. The size of the
    // structure would lie past that, as it includes the first character and padding.
    names.push_back(request.TextAt(offsetof(FILE_RENAME_INFORMATION, FileName),
                                   request.Read<FILE_RENAME_INFORMATION>().FileNameLength));
  }
  return names;
}

// What another user, who may write in the folder, puts at a file's name once it is moved aside;
// or a second name that the user gives the file itself.
enum class Put { kHardLink, kJunction, kSecondName };

// For a second name the file stays in place and gains a hard link beside it, and other is not
// used. Otherwise the file is first moved to a name ending in .aside, since the link or junction
// needs the old name to be free.
void MoveAsideAndPut(Volume& volume, const std::wstring& path, Put put, const std::wstring& other) {
  if (put == Put::kSecondName) return volume.MakeHardLink(path + L".second", path);
  test::MoveAside(volume, path, path + L".aside", FILE_OPEN_REPARSE_POINT);
  if (put == Put::kHardLink) volume.MakeHardLink(path, other);
  if (put == Put::kJunction) volume.MakeJunction(path, volume.NtPath(other));
}

}  // namespace

TEST_CASE("erase: what is put at the name after the inspection is neither written nor deleted") {
  for (const bool shared : {false, true}) {
    for (const Put put : {Put::kHardLink, Put::kJunction, Put::kSecondName}) {
      // The inspection is the first open of the name; the change comes before a later one.
      for (int nth = 2;; ++nth) {
        CAPTURE(shared);
        CAPTURE(static_cast<int>(put));
        CAPTURE(nth);
        Machine pc;
        Volume& volume = pc.AddVolume(Format::kNtfs);
        const Secret mine = volume.PlantInFile(L"user\\mine.txt", 20000);
        const Secret precious = volume.PlantInFile(L"keep\\precious.txt", 60000);
        int opens = 0;
        bool staged = false;
        // Counts the opens of the name and makes the change just before the nth. Raising nth from
        // round to round puts the change before each later open in turn.
        pc.faults().Before({.op = Op::kOpen, .name = L"\\user\\mine.txt"},
                           [&](const machine::Call&) {
                             if (staged || ++opens != nth) return STATUS_SUCCESS;
                             // Set before the change is made, because the change may open the same
                             // name itself and would otherwise be counted by this hook.
                             staged = true;
                             MoveAsideAndPut(volume, L"user\\mine.txt", put, L"keep\\precious.txt");
                             return STATUS_SUCCESS;
                           });
        Rig rig;

        const Result result = Erase(rig, volume.NtPath(L"user\\mine.txt"), shared);

        pc.faults().Clear();
        if (!staged) {
          // The erase opened the name fewer than nth times, so the sweep is over. A value above 2
          // means that at least one change was staged.
          CHECK(nth > 2);
          break;
        }
        REQUIRE(volume.Exists(L"keep\\precious.txt"));
        CHECK(volume.State(L"keep\\precious.txt").length == 60000);
        CHECK(volume.ReadFromOutside(L"keep\\precious.txt") == precious.Content(60000));
        if (put == Put::kSecondName) {
          CHECK(result == kFailed);
          CHECK(rig.context.last_status == STATUS_TOO_MANY_LINKS);
          // Unless the passes were through with it by then.
          if (nth == 2) CHECK(volume.ReadFromOutside(L"user\\mine.txt") == mine.Content(20000));
        }
        // What the erase calls done is gone: the file that was looked at, under its new name.
        const bool done = result == kOk || (shared && rig.context.overwritten &&
                                            rig.context.last_status == STATUS_INVALID_PARAMETER);
        // A shared erase that has overwritten the content may still end with
        // STATUS_INVALID_PARAMETER from the delete by name, and that counts as done too. Otherwise
        // the listener must have heard the status.
        if (done) CHECK_FALSE(volume.ImageHolds(mine));
        if (!done) CHECK(rig.WasTold(rig.context.last_status));
        CHECK(volume.IsConsistent());
      }
    }
  }
}

TEST_CASE("erase: no kind of stream leaves a trace, and the neighbours stay") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    CAPTURE(static_cast<int>(windows));
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const Secret before = volume.PlantInFile(L"before");
    std::vector<Secret> secrets = {
        volume.PlantInFile(L"resident", 500),       volume.PlantInFile(L"ordinary", 150001),
        volume.PlantInSlack(L"ordinary"),           volume.PlantInSparseFile(L"sparse"),
        volume.PlantInFile(L"streams", 9000),       volume.PlantInFile(L"streams:small", 100),
        volume.PlantInFile(L"streams:large", 70000)};
    std::vector<std::wstring> files = {L"resident", L"ordinary", L"sparse", L"streams", L"empty"};
    if (windows == Windows::kXp) {
      secrets.push_back(volume.PlantInCompressedFile(L"compressed"));
      files.push_back(L"compressed");
    }
    volume.WriteFile(L"empty", "");
    volume.SetAttributes(L"streams", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    const Secret after = volume.PlantInFile(L"then");
    // Without this check a secret that was not in the image to begin with would later pass for one
    // that was erased.
    for (const Secret& secret : secrets) REQUIRE(volume.ImageHolds(secret));

    Rig rig{kThreePassMethod};
    for (const std::wstring& file : files) {
      CAPTURE(file);
      CHECK(Erase(rig, volume.NtPath(file)) == kOk);
    }

    for (size_t index = 0; index < secrets.size(); ++index) {
      CAPTURE(index);
      CHECK_FALSE(volume.ImageHolds(secrets[index]));
    }
    CHECK(volume.List() == std::vector<std::wstring>{L"before", L"then"});
    CHECK(volume.ReadFromOutside(L"before") == before.Content(20000));
    CHECK(volume.ReadFromOutside(L"then") == after.Content(20000));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("erase: a stream in its MFT record is overwritten there before it is lengthened") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  // The volume now shows an allocation for such streams as if they had clusters, so the allocation
  // does not tell whether a stream lies in its MFT record.
  volume.shows_resident_allocation_in_blocks = true;
  const Secret secrets[] = {volume.PlantInFile(L"file", 600),
                            volume.PlantInFile(L"file:named", 640),
                            volume.PlantInFile(L"other", 700)};
  const Secret neighbour = volume.PlantInFile(L"neighbour", 600);
  for (const Secret& secret : secrets) REQUIRE(volume.ImageHolds(secret));
  // No clusters, so the content lies in the MFT record. Lengthening the stream first would move it
  // to clusters, and the passes would write there while the old bytes stayed in the record.
  REQUIRE(volume.RangesOf(L"file").empty());
  Rig rig{kThreePassMethod};

  CHECK(Erase(rig, volume.NtPath(L"file")) == kOk);
  CHECK(Erase(rig, volume.NtPath(L"other")) == kOk);

  for (const Secret& secret : secrets) CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(volume.ReadFromOutside(L"neighbour") == neighbour.Content(600));
  CHECK(volume.IsConsistent());
}

TEST_CASE("erase: the passes arrive in order, then the name is overwritten") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    const Secret secret;
    volume.WriteFile(secret.FileName(), secret.Content(100000));
    Rig rig{kThreePassMethod};

    CHECK(Erase(rig, volume.NtPath(secret.FileName())) == kOk);

    CHECK(pc.record().Passes(secret.FileName()) == "00 flush ff flush ?? flush");
    const auto names = NewNames(pc);
    // 62 is the number of ten digits and 26 letters in both cases, and the names run from 0 to z.
    // The first and the last are as long as the old name, so that they cover it in the directory
    // entry.
    REQUIRE(names.size() == 62);
    CHECK(names.front() == std::wstring(secret.FileName().size(), L'0'));
    CHECK(names.back() == std::wstring(secret.FileName().size(), L'z'));
    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("erase: a name that is taken is left out, and its owner is untouched") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"abc", "goes");
  // The renaming of abc ends with zzz, which this file holds. The erase has to leave that name out
  // instead of replacing the file, and still succeed.
  volume.WriteFile(L"zzz", "stays");
  Rig rig;
  CHECK(Erase(rig, volume.NtPath(L"abc")) == kOk);
  CHECK(volume.List() == std::vector<std::wstring>{L"zzz"});
  CHECK(volume.ReadText(L"zzz") == "stays");
}

TEST_CASE("erase: holes stay holes, in a stream of more pieces than one query returns") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const Secret secret;
    volume.MakeSparse(L"sparse");
    // Far longer than the volume, which filling the holes would therefore overflow.
    for (uint64_t piece = 1; piece <= 70; ++piece) {
      volume.WriteFileAt(L"sparse", piece * base::kMiB, secret.Content(1000));
    }
    const Secret slack;
    // The last piece is 1000 bytes long, so what follows them in its range lies past the end of
    // the file. The marker is put there straight into the image, and the erase has to write up to
    // the allocation to remove it.
    const Range last = volume.RangesOf(L"sparse").back();
    volume.FillImage(test::AsBytes(slack.marker()), {last.offset + 1000, last.length - 1000});
    Rig rig;

    CHECK(Erase(rig, volume.NtPath(L"sparse")) == kOk);

    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK_FALSE(volume.ImageHolds(slack));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("erase: whichever write or flush fails, the file stays and the failure is the result" *
          doctest::test_suite("sweeps")) {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    for (const Op op : {Op::kWrite, Op::kFlush}) {
      // Planted again for each kind of call, as the last round of each sweep erases its file.
      // Within a sweep the file survives the failed erases, so the next round can use it with
      // whatever content the passes left.
      volume.PlantInSparseFile(L"sparse");
      volume.PlantInFile(L"solid", 70000);
      volume.PlantInFile(L"solid:named", 100);
      for (const wchar_t* file : {L"sparse", L"solid"}) {
        int nth = 1;
        for (;; ++nth) {
          CAPTURE(nth);
          Rig rig{kThreePassMethod};
          const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
          const Result result = Erase(rig, volume.NtPath(file));
          pc.faults().Clear();
          if (fault.hits() == 0) {
            CHECK(result == kOk);
            break;
          }
          CHECK(result == kFailed);
          CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
          CHECK(rig.WasTold(STATUS_IO_DEVICE_ERROR));
          REQUIRE(volume.Exists(file));
        }
        CHECK(nth > 3);
      }
    }
  }
}

TEST_CASE("erase: a file stays when a stream of it cannot be reached") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFile(L"file");
  volume.PlantInFile(L"file:named");
  SUBCASE("the list of streams") {
    pc.faults().Fail({Op::kQueryInformation, FileStreamInformation}, STATUS_ACCESS_DENIED);
  }
  SUBCASE("a named stream") {
    pc.faults().Fail({.op = Op::kOpen, .name = L":named:$DATA"}, STATUS_ACCESS_DENIED);
  }
  Rig rig;
  CHECK(Erase(rig, volume.NtPath(L"file")) == kFailed);
  CHECK(rig.context.GetLastWin32Error() == ERROR_ACCESS_DENIED);
  CHECK(rig.WasTold(STATUS_ACCESS_DENIED));
  CHECK(volume.Exists(L"file:named"));
}

TEST_CASE("erase: a write that ends short is a failure") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFile(L"file");
  const Hook by_halves = Intercept<decltype(NtWriteFile)>(
      L"ntdll.dll", "NtWriteFile",
      [](auto original, HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, void* apc_context,
         IO_STATUS_BLOCK* io, const void* data, ULONG length, auto... rest) {
        // FileOf picks out the handles of the simulated machine, so that writes to other files
        // keep their length. The halved write itself can succeed, and then just the count of bytes
        // written tells that it ended short.
        if (FileOf(file)) length /= 2;
        return original(file, event, apc, apc_context, io, data, length, rest...);
      });
  Rig rig;
  CHECK(Erase(rig, volume.NtPath(L"file")) == kFailed);
  CHECK(rig.context.last_status == STATUS_DISK_FULL);
  CHECK(volume.Exists(L"file"));
}

TEST_CASE("erase: after a stop the file goes only if every stream has had a whole pass") {
  struct Case {
    // The end of the reported text at which the stop falls: file matches the unnamed stream, and
    // :$DATA the named one.
    std::wstring stream;
    uint32_t pass;
    bool goes;
  };
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  // The unnamed stream is wiped first. A stop in its pass 2 leaves the named one without a pass,
  // so the file stays. In pass 2 of the named stream both have had a whole pass, and the file
  // goes.
  for (const Case& stop : {Case{L"file", 1, false}, Case{L"file", 2, false},
                           Case{L":$DATA", 1, false}, Case{L":$DATA", 2, true}}) {
    CAPTURE(stop.stream);
    CAPTURE(stop.pass);
    volume.PlantInFile(L"file", 100000);
    const Secret named = volume.PlantInFile(L"file:named", 100000);
    Rig rig{kThreePassMethod};
    rig.stop_at = [&](const Heard& heard) {
      return heard.text.ends_with(stop.stream) && heard.pass_index == stop.pass;
    };

    CHECK(Erase(rig, volume.NtPath(L"file")) == (stop.goes ? kOk : kFailed));

    CHECK(rig.context.last_status == (stop.goes ? STATUS_SUCCESS : kStatusStopped));
    CHECK(volume.Exists(L"file") != stop.goes);
    // In the rounds where the file stays, the named stream has had at most a part of its first
    // pass, so its content is still found.
    CHECK(volume.ImageHolds(named) != stop.goes);
  }
}

TEST_CASE("erase: a file that another has open is wiped only as a shared object") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret secret = volume.PlantInFile(L"file");
  const std::wstring path = volume.NtPath(L"file");
  base::UniqueHandle other;
  REQUIRE(OpenFile(&other, path, FileAccess::kWrite) == STATUS_SUCCESS);
  Rig rig;

  CHECK(TestOpenFile(rig.context, path.c_str()) == STATUS_SHARING_VIOLATION);
  CHECK(Erase(rig, path) == kFailed);
  CHECK(rig.context.last_status == STATUS_SHARING_VIOLATION);
  CHECK(volume.ReadFile(L"file") == secret.Content(20000));

  // Without the right to delete, the last open is refused and the file is deleted by its name.
  CHECK(Erase(rig, path, /*shared=*/true) == kFailed);
  CHECK(rig.context.GetLastWin32Error() == ERROR_INVALID_PARAMETER);
  // The erase has reported kFailed because the name was still there. The delete waits for the
  // other handle, and closing that lets the file go.
  other.reset();
  CHECK_FALSE(volume.Exists(L"file"));
  CHECK_FALSE(volume.ImageHolds(secret));
}

TEST_CASE("analyze: the allocation of a file, a nominal size for a folder, and their streams") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFile(L"folder\\file", 5000);
  volume.PlantInFile(L"folder\\file:named", 5000);
  volume.PlantInFile(L"folder:named", 5000);
  volume.PlantInSparseFile(L"sparse");
  Rig rig;
  uint64_t size = 0;
  CHECK(AnalyzeFile(rig.context, volume.NtPath(L"folder\\file").c_str(), &size) == kOk);
  // 5000 bytes take two clusters of 4096, and so does the named stream: 8192 for each.
  CHECK(size == 8192 + 8192);
  // What one pass writes, around the holes.
  CHECK(AnalyzeFile(rig.context, volume.NtPath(L"sparse").c_str(), &size) == kOk);
  // Emptied so that the record holds just the writes of the erase that follows. With the single
  // pass of the default method, their sum must be the size that was foretold.
  pc.record().Clear();
  CHECK(Erase(rig, volume.NtPath(L"sparse")) == kOk);
  uint64_t written = 0;
  for (const machine::Call& call : pc.record().WritesAndFlushes(L"\\sparse")) {
    if (call.op == Op::kWrite) written += call.length;
  }
  CHECK(size == written);
  // The folder's own streams are overwritten as a file's are.
  CHECK(AnalyzeFile(rig.context, volume.NtPath(L"folder\\").c_str(), &size) == kOk);
  // 10240 is the nominal size of the folder itself and 8192 the allocation of its named stream.
  // The file inside is not counted.
  CHECK(size == 10240 + 8192);
  CHECK(AnalyzeFile(rig.context, volume.NtPath(L"missing").c_str(), &size) == kOpenFailed);
  CHECK(rig.context.GetLastWin32Error() == ERROR_FILE_NOT_FOUND);
}

TEST_CASE("erase: whichever other call fails, a success leaves nothing behind" *
          doctest::test_suite("sweeps")) {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    CAPTURE(static_cast<int>(windows));
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    for (const Op op :
         {Op::kOpen, Op::kRead, Op::kControl, Op::kQueryInformation, Op::kSetInformation}) {
      CAPTURE(static_cast<int>(op));
      for (const wchar_t* file : {L"sparse", L"solid"}) {
        CAPTURE(std::wstring{file});
        for (int nth = 1;; ++nth) {
          CAPTURE(nth);
          const Secret sparse = volume.PlantInSparseFile(L"sparse");
          const Secret solid = volume.PlantInFile(L"solid", 70000);
          const Secret named = volume.PlantInFile(L"solid:named", 100);
          const Secret neighbour = volume.PlantInFile(L"neighbour", 5000);
          Rig rig{kThreePassMethod};
          const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
          const Result result = Erase(rig, volume.NtPath(file));
          pc.faults().Clear();
          CHECK(volume.ReadFromOutside(L"neighbour") == neighbour.Content(5000));
          // The result is not foretold for a round whose fault was hit. Either the erase got by
          // without the call, and the file is gone with its content, or it failed and has a status
          // to show for it.
          if (result == kOk) {
            CHECK_FALSE(volume.Exists(file));
            const bool is_sparse = std::wstring_view{file} == L"sparse";
            CHECK_FALSE((is_sparse ? volume.ImageHolds(sparse)
                                   : volume.ImageHolds(solid) || volume.ImageHolds(named)));
          } else {
            CHECK(rig.context.last_status != STATUS_SUCCESS);
          }
          CHECK(volume.IsConsistent());
          // The next round starts from an empty volume, so what a failed erase left, under
          // whatever name, cannot get in the way of the files planted then.
          for (const std::wstring& name : volume.List()) volume.Delete(name);
          if (fault.hits() == 0) {
            CHECK(result == kOk);
            break;
          }
        }
      }
    }
  }
}

TEST_CASE("erase: what another program appends to a shared file meanwhile is overwritten too") {
  struct Case {
    const wchar_t* during;  // the stream whose writes the other program follows
    bool keeps_growing;
  };
  for (const Case& test :
       {Case{L"\\file", false}, Case{L"\\file:named", false}, Case{L"\\file", true}}) {
    CAPTURE(std::wstring{test.during});
    CAPTURE(test.keeps_growing);
    Machine pc;
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const Secret secret = volume.PlantInFile(L"file", 20000);
    volume.PlantInFile(L"file:named", 20000);
    const Secret appended;
    const std::wstring path = volume.NtPath(L"file");
    base::UniqueHandle other;
    REQUIRE(OpenFile(&other, path, FileAccess::kWrite) == STATUS_SUCCESS);
    int appends = 0;
    // Guards against the hook's own write: the append goes to the same file and would call the
    // hook again, without end when keeps_growing is set.
    bool appending = false;
    // At the end, once the first pass has written up to the allocation, all of which it locks.
    const uint64_t locked = volume.State(L"file").allocation;
    pc.faults().Before({.op = Op::kWrite, .name = test.during}, [&](const machine::Call&) {
      if (appending || (appends > 0 && !test.keeps_growing)) return STATUS_SUCCESS;
      uint64_t end = 0;
      REQUIRE(GetEndOfFile(other.get(), &end) == STATUS_SUCCESS);
      if (end < locked) return STATUS_SUCCESS;
      appending = true;
      ++appends;
      const base::Bytes content = appended.Content(100000);
      REQUIRE(SyncWriteFile(other.get(), nullptr, content.data(), content.size(), end) ==
              STATUS_SUCCESS);
      appending = false;
      return STATUS_SUCCESS;
    });
    REQUIRE(volume.ImageHolds(secret));
    Rig rig{kThreePassMethod};

    // Both outcomes give kFailed, and the status tells them apart: either the erase could not
    // catch up with the growing file, or everything is overwritten and the name still waits for
    // the other handle.
    CHECK(Erase(rig, path, /*shared=*/true) == kFailed);

    CHECK(appends > 0);
    if (test.keeps_growing) {
      CHECK(rig.context.last_status == STATUS_FILE_LOCK_CONFLICT);
      CHECK(rig.context.GetLastWin32Error() == ERROR_LOCK_VIOLATION);
      CHECK(rig.WasTold(STATUS_FILE_LOCK_CONFLICT));
      other.reset();
      // Content that was not fully overwritten must not be deleted, so here the file outlasts the
      // other handle.
      CHECK(volume.Exists(L"file"));
    } else {
      // The name goes once the other program lets go of the file.
      CHECK(rig.context.GetLastWin32Error() == ERROR_INVALID_PARAMETER);
      CHECK(rig.context.overwritten);
      other.reset();
      CHECK_FALSE(volume.Exists(L"file"));
      CHECK_FALSE(volume.ImageHolds(secret));
      CHECK_FALSE(volume.ImageHolds(appended));
    }
  }
}
