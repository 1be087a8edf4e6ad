#include "engine/files/erase.h"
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
