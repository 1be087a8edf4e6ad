#include "engine/files/erase.h"
#include "engine/files/wipe_object.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "tests/engine/junction_swap.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"

using namespace engine;
using namespace machine;
using test::Heard;
using test::Rig;
using test::Targets;

namespace {

Result EraseAll(Rig& rig, const Targets& targets) {
  return EraseList(rig.context, &targets, Rig::Listen, &rig);
}

Result EraseFolder(Rig& rig, const std::wstring& path) {
  return EraseDirectory(rig.context, path.c_str(), Rig::Listen, &rig);
}

}  // namespace

TEST_CASE("folder: only an empty one goes, with its name") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  const Secret secret;
  const std::wstring folder = secret.FileName();
  volume.WriteFile(folder + L"\\file", "content");
  volume.SetAttributes(folder, FILE_ATTRIBUTE_READONLY);
  Rig rig;

  CHECK(EraseFolder(rig, volume.NtPath(folder + L"\\")) == kFailed);
  CHECK(rig.context.last_status == STATUS_DIRECTORY_NOT_EMPTY);
  CHECK(volume.ReadText(folder + L"\\file") == "content");

  volume.Delete(folder + L"\\file");
  CHECK(EraseFolder(rig, volume.NtPath(folder + L"\\")) == kOk);
  CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(EraseFolder(rig, volume.NtPath()) == kOk);
  CHECK(volume.IsConsistent());
}

TEST_CASE("list: trees and files go, and each object is counted and finished once") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret secrets[] = {volume.PlantInFile(L"tree\\a"), volume.PlantInFile(L"tree\\inner\\b"),
                            volume.PlantInFile(L"tree\\z"), volume.PlantInFile(L"single")};
  volume.MakeFolder(L"tree\\hollow");
  volume.WriteFile(L"tree2\\kept", "kept");
  Rig rig;

  CHECK(EraseAll(rig, {volume.NtPath(L"tree\\\\"), L"", volume.NtPath(L"single")}) == kOk);

  for (const Secret& secret : secrets) CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(volume.List() == std::vector<std::wstring>{L"tree2"});
  CHECK(rig.context.items_total == 7);
  CHECK(rig.context.items_done == 7);
  CHECK(std::ranges::count_if(rig.reports, [](const Heard& heard) {
          return heard.item_finished && heard.operation == Operation::kWipeFile;
        }) == 7);
  CHECK(volume.IsConsistent());
}

TEST_CASE("list: a root is emptied; what fails is the result, and the rest goes on") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"first\\locked", "stays");
  volume.WriteFile(L"second\\file", "goes");
  SUBCASE("a file") { pc.faults().Fail({.op = Op::kOpen, .name = L"locked"}); }
  SUBCASE("a listing") { pc.faults().Fail({.op = Op::kQueryDirectory, .name = L"first"}); }
  Rig rig;

  CHECK(EraseAll(rig, {volume.NtPath()}) == kFailed);

  CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
  CHECK(volume.List() == std::vector<std::wstring>{L"first"});
  CHECK(volume.ReadText(L"first\\locked") == "stays");
}

TEST_CASE("list: after a stop the next file is not begun") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFile(L"folder\\first");
  const Secret second = volume.PlantInFile(L"folder\\second");
  Rig rig{kThreePassMethod};
  rig.stop_at = [](const Heard& heard) { return heard.pass_index == 2; };

  CHECK(EraseAll(rig, {volume.NtPath(L"folder\\")}) == kStopped);

  CHECK_FALSE(volume.Exists(L"folder\\first"));
  CHECK(volume.ReadFile(L"folder\\second") == second.Content(20000));
}

TEST_CASE("links: they go, and what they point to is untouched") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  other.PlantInFile(L"target\\file");
  other.SetAttributes(L"target\\file", FILE_ATTRIBUTE_READONLY);
  volume.MakeJunction(L"tree\\junction", other.NtPath(L"target"));
  volume.MakeJunction(L"tree\\mount", other.NtPath());
  volume.MakeSymbolicLink(L"tree\\to-file", other.NtPath(L"target\\file"));
  volume.MakeSymbolicLink(L"tree\\dangling", other.NtPath(L"missing"), /*folder=*/true);
  const uint64_t digest = other.Digest();
  const auto at = [&](const std::wstring& name) { return volume.NtPath(L"tree\\" + name); };
  Rig rig;

  SUBCASE("met in a walk") { CHECK(EraseAll(rig, {at(L"")}) == kOk); }
  SUBCASE("listed") {
    CHECK(EraseAll(rig, {at(L"junction\\"), at(L"mount\\"), at(L"to-file"), at(L"dangling\\"),
                         at(L"")}) == kOk);
  }
  SUBCASE("one by one") {
    CHECK(EraseFile(rig.context, at(L"to-file").c_str(), false, nullptr, nullptr) == kOk);
    for (const wchar_t* folder : {L"junction\\", L"mount\\", L"dangling\\", L""}) {
      CHECK(EraseFolder(rig, at(folder)) == kOk);
    }
  }

  CHECK(volume.List().empty());
  CHECK(other.Digest() == digest);
}

TEST_CASE("links: what their own named streams hold goes with them") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  other.PlantInFile(L"target\\file");
  volume.MakeSymbolicLink(L"to-file", other.NtPath(L"target\\file"));
  volume.MakeJunction(L"junction", other.NtPath(L"target"));
  const Secret secrets[] = {volume.PlantInFile(L"to-file:side", 5000),
                            volume.PlantInFile(L"junction:side", 5000)};
  for (const Secret& secret : secrets) REQUIRE(volume.ImageHolds(secret));
  const uint64_t digest = other.Digest();
  Rig rig;
  uint64_t size = 0;
  CHECK(AnalyzeFile(rig.context, volume.NtPath(L"to-file").c_str(), &size) == kOk);
  CHECK(size == 8192);

  SUBCASE("met in a walk") { CHECK(EraseAll(rig, {volume.NtPath()}) == kOk); }
  SUBCASE("listed") {
    CHECK(EraseAll(rig, {volume.NtPath(L"to-file"), volume.NtPath(L"junction\\")}) == kOk);
  }

  CHECK(volume.List().empty());
  for (const Secret& secret : secrets) CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(other.Digest() == digest);
  CHECK(volume.IsConsistent());
}

TEST_CASE("links: a listed one that cannot be examined is not followed either") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"target\\file", "stays");
  volume.MakeJunction(L"junction", volume.NtPath(L"target"));
  pc.faults().Before({Op::kOpen}, [](const machine::Call& call) {
    const bool link_itself = (call.code & FILE_OPEN_REPARSE_POINT) && !call.name.ends_with(L"file");
    return link_itself ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
  });
  Rig rig;

  CHECK(EraseAll(rig, {volume.NtPath(L"junction\\")}) == kFailed);

  CHECK(rig.WasTold(STATUS_ACCESS_DENIED));
  CHECK(volume.ReadText(L"target\\file") == "stays");
}

TEST_CASE("list: a name that would lead elsewhere is refused, and the rest goes on") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"outside\\file", "stays");
  volume.WriteFile(L"tree\\forged", "stays");
  volume.MakeJunction(L"tree\\out", volume.NtPath(L"outside"));
  std::wstring forged;
  const Hook forger = Intercept<decltype(NtQueryDirectoryFile)>(
      L"ntdll.dll", "NtQueryDirectoryFile",
      [&](auto original, HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc, void* apc_context,
          IO_STATUS_BLOCK* io, void* buffer, auto... rest) {
        const NTSTATUS status = original(folder, event, apc, apc_context, io, buffer, rest...);
        auto* const entry = static_cast<FILE_DIRECTORY_INFORMATION*>(buffer);
        wchar_t* const name = entry->FileName;
        if (status == STATUS_SUCCESS && std::wstring_view{name, 6} == L"forged") {
          // No name stands for one that is longer than the buffer.
          entry->FileNameLength =
              forged.empty() ? base::kMiB : 2 * forged.copy(name, forged.size());
          if (forged.empty()) name[0] = L'?';
        }
        return status;
      });

  for (const wchar_t* name : {L"out\\file", L"../outside/file", L"forged:stream", L""}) {
    forged = name;
    CAPTURE(forged);
    volume.WriteFile(L"tree\\later", "goes");
    Rig rig;

    CHECK(EraseAll(rig, {volume.NtPath(L"tree\\")}) == kFailed);

    CHECK(rig.context.last_status == STATUS_OBJECT_NAME_INVALID);
    // Under the entry's own name, so that the caller can tell which one stays.
    CHECK(rig.WasTold(STATUS_OBJECT_NAME_INVALID));
    for (const Heard& heard : rig.reports) {
      if (heard.status == STATUS_OBJECT_NAME_INVALID) {
        CHECK(heard.text == volume.NtPath(L"tree\\" + forged));
      }
    }
    CHECK(volume.List(L"tree") == std::vector<std::wstring>{L"forged"});
    CHECK(volume.ReadText(L"outside\\file") == "stays");
  }
}

TEST_CASE("list: a tree whose paths go far beyond MAX_PATH") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  std::wstring path = L"tree\\";
  for (int level = 0; level < 8; ++level) path += std::wstring(200, L'-') + L'\\';
  const Secret secret = volume.PlantInFile(path + L"file");
  REQUIRE(volume.ImageHolds(secret));
  Rig rig;

  CHECK(EraseAll(rig, {volume.NtPath(L"tree\\")}) == kOk);

  CHECK_FALSE(volume.ImageHolds(secret));
  CHECK(volume.List().empty());
}

TEST_CASE("folders: their named streams are overwritten before they go") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.MakeFolder(L"tree\\folder");
  const Secret inner = volume.PlantInFile(L"tree\\folder:named", 5000);
  const Secret outer = volume.PlantInFile(L"tree:named", 5000);
  volume.WriteFile(L"tree\\folder\\file", "goes");
  REQUIRE(volume.ImageHolds(inner));
  REQUIRE(volume.ImageHolds(outer));
  Rig rig{kThreePassMethod};

  SUBCASE("in a list") { CHECK(EraseAll(rig, {volume.NtPath(L"tree\\")}) == kOk); }
  SUBCASE("one by one") {
    CHECK(EraseFolder(rig, volume.NtPath(L"tree\\folder\\")) == kFailed);
    CHECK(volume.ImageHolds(inner));
    volume.Delete(L"tree\\folder\\file");
    CHECK(EraseFolder(rig, volume.NtPath(L"tree\\folder\\")) == kOk);
    CHECK(EraseFolder(rig, volume.NtPath(L"tree\\")) == kOk);
  }

  CHECK(pc.record().Passes(L"\\tree\\folder:named") == "00 flush ff flush ?? flush");
  CHECK_FALSE(volume.ImageHolds(inner));
  CHECK_FALSE(volume.ImageHolds(outer));
  CHECK(volume.List().empty());
  CHECK(volume.IsConsistent());
}

TEST_CASE("folders: a volume's root stays, and its named streams are overwritten") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    CAPTURE(static_cast<int>(windows));
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const Secret side = volume.PlantInFile(L":side", 30000);
    volume.WriteFile(L"file", "goes");
    REQUIRE(volume.ImageHolds(side));
    Rig rig{kThreePassMethod};
    uint64_t size = 0;
    CHECK(AnalyzeFile(rig.context, volume.NtPath().c_str(), &size) == kOk);
    CHECK(size == kNominalFolderSize + 32768);

    SUBCASE("in a list") { CHECK(EraseAll(rig, {volume.NtPath()}) == kOk); }
    SUBCASE("by itself") {
      volume.Delete(L"file");
      CHECK(EraseFolder(rig, volume.NtPath()) == kOk);
    }

    CHECK(pc.record().Passes(L"\\:side") == "00 flush ff flush ?? flush");
    CHECK_FALSE(volume.ImageHolds(side));
    CHECK(volume.List().empty());
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("folders: a failed overwrite of a named stream keeps the folder, and is the result") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  // A folder, and a volume's root.
  volume.MakeFolder(L"tree");
  for (const std::wstring folder : {L"tree", L""}) {
    CAPTURE(folder);
    const Secret named = volume.PlantInFile(folder + L":named", 5000);
    Rig rig;
    const Fault& fault = pc.faults().Fail({.op = Op::kWrite, .name = L":named"});

    CHECK(EraseAll(rig, {volume.NtPath(folder.empty() ? folder : folder + L"\\")}) == kFailed);

    pc.faults().Clear();
    CHECK(fault.hits() > 0);
    CHECK(rig.context.last_status == STATUS_IO_DEVICE_ERROR);
    CHECK(rig.WasTold(STATUS_IO_DEVICE_ERROR));
    CHECK(volume.ImageHolds(named));
  }
  CHECK(volume.List() == std::vector<std::wstring>{L"tree"});
}

TEST_CASE("links: a folder replaced by a junction during the walk leads nowhere else") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  const Secret secrets[] = {volume.PlantInFile(L"tree\\sub\\a"),
                            volume.PlantInFile(L"tree\\sub\\b"),
                            volume.PlantInFile(L"tree\\sub\\deeper\\c")};
  other.PlantInFile(L"target\\a");
  other.PlantInFile(L"target\\b");
  other.PlantInFile(L"target\\deeper\\c");
  const uint64_t digest = other.Digest();
  Rig rig;
  bool swapped = false;
  int seen = 0;
  const auto swap_at = [&](Op op, int nth) {
    return [&, op, nth](const machine::Call& call) {
      if (call.op != op || !test::NamesTreeSub(call) ||
          rig.context.operation != Operation::kWipeFile || ++seen != nth ||
          std::exchange(swapped, true)) {
        return STATUS_SUCCESS;
      }
      test::SwapTreeSubForJunction(volume, other.NtPath(L"target"));
      return STATUS_SUCCESS;
    };
  };
  // Once the walk is in the folder, the folder goes where it was moved; the junction that has taken
  // its name was never looked at, and stays in the tree, which then cannot go.
  bool walked_in = true;
  SUBCASE("while it is listed") {
    pc.faults().Before({Op::kQueryDirectory}, swap_at(Op::kQueryDirectory, 2));
  }
  SUBCASE("before it is entered") {
    walked_in = false;
    pc.faults().Before({Op::kOpen}, swap_at(Op::kOpen, 1));
  }

  CHECK(EraseAll(rig, {volume.NtPath(L"tree\\")}) == (walked_in ? kFailed : kOk));

  CHECK(swapped);
  CHECK(other.Digest() == digest);
  for (const Secret& secret : secrets) CHECK_FALSE(volume.ImageHolds(secret));
  if (walked_in) {
    CHECK(rig.WasTold(STATUS_DIRECTORY_NOT_EMPTY));
    CHECK(volume.List() == std::vector<std::wstring>{L"tree"});
    CHECK(volume.List(L"tree") == std::vector<std::wstring>{L"sub"});
  } else {
    CHECK(volume.List().empty());
  }
  CHECK(volume.IsConsistent());
}

TEST_CASE("links: a folder replaced by a junction after its inspection is not taken for it") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Volume& other = pc.AddVolume(Format::kNtfs);
  volume.MakeFolder(L"tree\\sub");
  const Secret named = volume.PlantInFile(L"tree\\sub:named", 5000);
  other.PlantInFile(L"target\\file");
  const uint64_t digest = other.Digest();
  int opens = 0;
  pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
    // The first open inspects the folder, and the next one would remove it.
    if (test::NamesTreeSub(call) && ++opens == 2) {
      test::SwapTreeSubForJunction(volume, other.NtPath(L"target"));
    }
    return STATUS_SUCCESS;
  });
  Rig rig;

  CHECK(EraseFolder(rig, volume.NtPath(L"tree\\sub\\")) == kFailed);

  CHECK(opens >= 2);
  CHECK(rig.context.last_status == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK(volume.ImageHolds(named));
  CHECK(volume.List(L"tree") == std::vector<std::wstring>{L"sub", L"zmoved"});
  CHECK(other.Digest() == digest);
}

TEST_CASE("list: no form of an erased name is left, walked or listed") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    CAPTURE(static_cast<int>(format));
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    const Secret folder;
    const Secret walked;
    const Secret listed;
    volume.WriteFile(L"tree\\" + folder.FileName() + L"\\" + walked.FileName(), "content");
    volume.WriteFile(listed.FileName(), "content");
    volume.WriteFile(L"neighbour", "stays");
    REQUIRE((volume.ListsName(folder) && volume.ListsName(walked)));
    REQUIRE(volume.ImageHolds(listed));
    Rig rig;

    CHECK(EraseAll(rig, {volume.NtPath(L"tree\\"), volume.NtPath(listed.FileName())}) == kOk);

    // In UTF-16 and in 8 bits, as a long name and as a short one, live or deleted.
    for (const Secret* secret : {&folder, &walked, &listed}) {
      CHECK_FALSE(volume.ImageHolds(*secret));
      CHECK_FALSE(volume.ListsName(*secret));
    }
    CHECK(volume.List() == std::vector<std::wstring>{L"neighbour"});
  }
}

TEST_CASE("links: a folder that the walk has emptied goes, not what has taken its name since") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.PlantInFile(L"tree\\sub\\file");
  const Secret named = volume.PlantInFile(L"tree\\sub:named", 5000);
  bool emptied = false;
  bool swapped = false;
  pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
    // Once the walk has been through the folder's file, the next open of the folder is that of its
    // removal. Meanwhile another user moves it out of the tree and makes a folder at its name.
    if (call.name.ends_with(L"\\tree\\sub\\file")) emptied = true;
    if (!emptied || !test::NamesTreeSub(call) || std::exchange(swapped, true)) {
      return STATUS_SUCCESS;
    }
    test::MoveAside(volume, L"tree\\sub", L"aside", kFolderOptions);
    volume.MakeFolder(L"tree\\sub");
    return STATUS_SUCCESS;
  });
  Rig rig;

  // The folder that was emptied goes where it went, streams and all; what is at its name stays,
  // and so does the tree around it.
  CHECK(EraseAll(rig, {volume.NtPath(L"tree\\")}) == kFailed);

  CHECK(swapped);
  CHECK(rig.WasTold(STATUS_DIRECTORY_NOT_EMPTY));
  CHECK_FALSE(volume.Exists(L"aside"));
  CHECK_FALSE(volume.ImageHolds(named));
  CHECK(volume.List(L"tree") == std::vector<std::wstring>{L"sub"});
  CHECK(volume.IsConsistent());
}
