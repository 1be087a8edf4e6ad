#include "tests/dll/drives/fixture.h"
#include "tests/dll/fault_sweep.h"
#include "tests/engine/free_space/image_bytes.h"

namespace test {
namespace {

using Host = JobHost<FREESPACEWIPING_CALLBACK>;
using Report = Host::Report;

struct StepFlags {
  std::string name;
  uint32_t starting;
  uint32_t running;
  uint32_t ended;
};

const StepFlags kSteps[] = {{"job", 0x1, 0x2, 0x4},
                            {"tips?", 0x10, 0x200000, 0x40},
                            {"tips", 0x20, 0x100000, 0x80},
                            {"fat?", 0x100, 0x800000, 0x200},
                            {"fat", 0x400, 0x400000, 0x800},
                            {"mft?", 0x1000, 0x2000000, 0x2000},
                            {"mft", 0x4000, 0x1000000, 0x8000},
                            {"free?", 0x10000, 0x8000000, 0x20000},
                            {"free", 0x40000, 0x4000000, 0x80000}};

struct Wishes {
  bool tips = true;
  bool entries = true;
  bool clusters = true;
  bool analyze_only = false;
};

struct FreeSpace : Computer {
  void Erase(const Volume& volume, Wishes wishes = {}) { Erase(Find(volume), wishes); }

  void Erase(Place place, Wishes wishes) {
    const auto [id, index] = place;
    host.reports.clear();
    const FreespaceRequest request{id,
                                   index,
                                   wishes.analyze_only,
                                   wishes.tips,
                                   wishes.entries,
                                   wishes.clusters,
                                   KVQX_METHOD_ZEROS,
                                   Host::Callback};
    REQUIRE(dll.EraseFreespace(&request) == 1);
    CHECK(host.reports.back().steps == KVQX_STEP_JOB_ENDED);
  }

  // "job+ free?+ free?- job-", where "?" marks an analysis.
  std::string Steps(const std::string& left_out = {}) const {
    std::string words;
    for (const Report& report : host.Where(&Report::notification)) {
      for (const StepFlags& step : kSteps) {
        if (step.name == left_out) continue;
        if ((report.steps & step.starting) != 0) words += " " + step.name + "+";
        if ((report.steps & step.ended) != 0) words += " " + step.name + "-";
      }
    }
    return words.erase(0, 1);
  }

  // On NTFS the folder goes too: the slack of a live one would keep the name, out of any reach.
  static Secret PlantInEntries(Volume& volume) {
    const Secret secret = volume.PlantInDeletedFile(300, L"old");
    if (volume.format() == Format::kNtfs) volume.Delete(L"old");
    return secret;
  }

  // In the slack of each file, in the name and content of a deleted one, and in the free clusters.
  static std::vector<Secret> Plant(Volume& volume, int files) {
    std::vector<Secret> secrets;
    for (int i = 0; i < files; ++i) {
      volume.WriteFile(PathOf(i), std::string(kFileSize, 'x'));
      secrets.push_back(volume.PlantInSlack(PathOf(i)));
    }
    secrets.push_back(PlantInEntries(volume));
    secrets.push_back(volume.PlantInFreeSpace());
    return secrets;
  }

  static int CountLeft(const Volume& volume, const std::vector<Secret>& secrets) {
    return std::ranges::count_if(secrets, [&](const Secret& s) { return volume.ImageHolds(s); });
  }

  static std::wstring PathOf(int file) { return L"a\\b\\file" + std::to_wstring(file); }

  static constexpr size_t kFileSize = 5000;
  Host host;
};

const std::string kOnNtfs =
    "job+ tips?+ tips?+ tips?- mft?+ mft?- free?+ free?- tips+ tips- mft+ mft- free+ free- job-";
const std::string kOnFat =
    "job+ tips?+ tips?+ tips?- fat?+ fat?- free?+ free?- tips+ tips- fat+ fat- free+ free- job-";

TEST_CASE_FIXTURE(FreeSpace, "any version: all that lies outside the files goes, and they stay") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    CAPTURE(format);
    Volume& volume = pc.AddVolume(format);
    const std::vector<Secret> secrets = Plant(volume, 3);
    const auto around = DigestAround(volume);
    const std::string& steps = format == Format::kNtfs ? kOnNtfs : kOnFat;

    Erase(volume, {.analyze_only = true});
    REQUIRE(CountLeft(volume, secrets) == secrets.size());
    CHECK(Steps() == steps.substr(0, steps.find("tips+")) + "job-");
    const Report analysis = host.reports.back();
    CHECK(analysis.files_analyzed == 3);
    CHECK(analysis.total >= analysis.free_clusters * volume.cluster_size());
    CHECK(analysis.done == 0);

    Erase(volume);
    CHECK(CountLeft(volume, secrets) == 0);
    CHECK(volume.ReadText(PathOf(2)) == std::string(kFileSize, 'x'));
    CHECK(volume.IsConsistent());
    CHECK(DigestAround(volume) == around);
    CHECK(Steps() == steps);
    CHECK(host.Where(&Report::error).empty());
    const Report last = host.reports.back();
    CHECK(last.files_wiped == 3);
    CHECK(last.entries_wiped > 0);
    // The fill file's own clusters are not counted.
    CHECK(last.clusters_wiped >= analysis.free_clusters - kMiB / volume.cluster_size());
    CHECK(last.percent > 80);
    const auto names_file = [&](const Report& report) {
      return L"\\\\?\\" + report.path == volume.GuidPath(PathOf(1));
    };
    CHECK(host.Where(names_file).size() == 1);
  }
}

TEST_CASE_FIXTURE(FreeSpace,
                  "the figures add up: done stays within total, and percent only rises") {
  dll.SetAnalyzeAdvance(0);
  dll.SetUpdateInterval(1);
  const struct {
    Format format;
    uint32_t cluster_size;
    uint32_t method;
  } jobs[] = {{Format::kNtfs, 4096, KVQX_METHOD_ZEROS},
              {Format::kNtfs, 65536, KVQX_METHOD_ZEROS},
              {Format::kNtfs, 4096, KVQX_METHOD_THREE_PASSES},
              {Format::kFat16, 0, KVQX_METHOD_THREE_PASSES}};
  for (const auto& [format, cluster_size, method] : jobs) {
    CAPTURE(format);
    CAPTURE(cluster_size);
    CAPTURE(method);
    Volume& volume =
        pc.AddVolume({.format = format, .size = 48 * kMiB, .cluster_size = cluster_size});
    Plant(volume, 8);
    const FreespaceRequest request{
        Find(volume).drive_id, Find(volume).index, false, true, true, true, method, Host::Callback};
    host.reports.clear();
    REQUIRE(dll.EraseFreespace(&request) == 1);

    const std::vector<Report> reports = host.Where(&Report::has_record);
    REQUIRE(reports.size() > 2);
    const Report* before = &reports.front();
    for (const Report& report : reports) {
      CAPTURE(report.steps);
      CHECK(report.done <= report.total);
      CHECK(report.done >= before->done);
      CHECK(report.percent >= before->percent);
      // At its end a wipe's total becomes what it found to write.
      CHECK((report.total >= before->total || report.done == report.total));
      before = &report;
    }
    CHECK(host.Where(&Report::error).empty());
    CHECK(reports.back().done == reports.back().total);
    CHECK(reports.back().percent == 100);

    const Report analysis = host.Where([](const Report& report) {
                                  return (report.steps & KVQX_STEP_CLUSTER_ANALYSIS_ENDED) != 0;
                                })
                                .at(0);
    const int64_t passes = method == KVQX_METHOD_ZEROS ? 1 : 3;
    const int64_t cluster = volume.cluster_size();
    const int64_t tips = 8 * (base::RoundUp<int64_t>(kFileSize, cluster) - kFileSize);
    const int64_t records = analysis.free_records * 1024;
    CHECK(analysis.total == passes * (tips + records + analysis.free_clusters * cluster));
    pc.RemoveDisk(volume.disk());
  }
}

TEST_CASE_FIXTURE(FreeSpace, "only the steps that are wanted and possible are taken") {
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const std::vector<Secret> secrets = Plant(volume, 1);
  Erase(volume, {.tips = false, .entries = false});
  CHECK(Steps() == "job+ free?+ free?- free+ free- job-");
  CHECK_FALSE(volume.ImageHolds(secrets.back()));
  CHECK(CountLeft(volume, secrets) == 2);

  volume.PlantInCompressedFile(L"packed");
  volume.MakeJunction(L"link", volume.NtPath(L"a"));
  Erase(volume, {.entries = false, .clusters = false});
  CHECK(host.reports.back().files_wiped == 1);
  CHECK_FALSE(volume.ImageHolds(secrets[0]));

  Erase(pc.AddVolume(Format::kRaw), {.tips = false, .clusters = false});
  CHECK(Steps() == "job+ job-");
}

TEST_CASE_FIXTURE(FreeSpace, "any version: the records of a volume in use go without a lock") {
  for (const wchar_t letter : {kSystemLetter, L'P'}) {
    Volume& volume = pc.AddVolume({.format = Format::kNtfs, .letter = letter});
    volume.is_system = letter == kSystemLetter;
    SetPagingFiles(std::wstring{L"P:\\pagefile.sys"} + L'\0');
    REQUIRE(volume.is_system != volume.HoldsPagingFile());
    const Secret secret = PlantInEntries(volume);
    Erase(volume, {.tips = false, .clusters = false});
    CHECK(host.Where(&Report::error).empty());
    CHECK_FALSE(volume.ImageHolds(secret));
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE_FIXTURE(FreeSpace, "failures reach the host, and the job goes on") {
  Volume& volume = pc.AddVolume(Format::kFat16);
  const std::vector<Secret> secrets = Plant(volume, 2);
  pc.faults().Fail({.op = Op::kWrite, .name = PathOf(0)}, STATUS_ACCESS_DENIED);
  pc.faults().Fail({.op = Op::kControl, .code = FSCTL_MOVE_FILE, .nth = 2},
                   STATUS_DEVICE_DATA_ERROR);
  Erase(volume);

  const std::vector<Report> errors = host.Where(&Report::error);
  REQUIRE(errors.size() == 3);
  CHECK(errors[0].path.ends_with(PathOf(0)));
  CHECK(errors[0].win32_error == ERROR_ACCESS_DENIED);
  CHECK(errors[1].clusters_wiped < errors[2].clusters_wiped);  // the write, then its step
  for (const Report& error : {errors[1], errors[2]}) {
    CHECK(error.engine_result == KVQX_RESULT_FAILED);
    CHECK(error.win32_error == ERROR_CRC);
  }
  CHECK(Steps() == kOnFat);
  CHECK_FALSE(volume.ImageHolds(secrets[1]));
}

TEST_CASE_FIXTURE(FreeSpace, "no tip is wiped by a listing that the wipe of the entries refuses") {
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"FOLDER\\INNER\\LIVE.TXT", "text");
  volume.WriteFile(L"DATA.BIN", std::string(4 * volume.cluster_size(), 'x'));
  ListFileAsFolder(volume, "INNER      ", L"DATA.BIN", "DATA    BIN");
  const base::Bytes data = volume.ReadFile(L"DATA.BIN");
  Erase(volume, {.entries = false, .clusters = false});

  CHECK(volume.ReadFile(L"DATA.BIN") == data);
  const std::vector<Report> errors = host.Where(&Report::error);
  REQUIRE(errors.size() == 1);
  CHECK(errors[0].win32_error == ERROR_DISK_CORRUPT);
}

// Another program swaps a listed folder for a junction to another volume before the tips go: the
// file's own folder, which is then a link, or one above it, whose junction leads to a folder that
// is none but lies on the other volume.
TEST_CASE_FIXTURE(FreeSpace, "a folder swapped for a junction leads the tips nowhere else") {
  const struct {
    const wchar_t* swapped;
    const wchar_t* moved;
    const wchar_t* below;  // From the swapped folder to the files.
    DWORD error;
  } swaps[] = {{L"a\\b", L"a\\moved", L"", ERROR_CANT_RESOLVE_FILENAME},
               {L"a", L"moved", L"b\\", ERROR_NOT_SAME_DEVICE}};
  for (const auto& [swapped_folder, moved, below, error] : swaps) {
    CAPTURE(std::wstring{swapped_folder});
    Volume& volume = pc.AddVolume(Format::kNtfs);
    Volume& other = pc.AddVolume(Format::kNtfs);
    Plant(volume, 3);
    std::vector<Secret> theirs;
    for (int i = 0; i < 3; ++i) {
      const std::wstring path = L"target\\" + std::wstring{below} + L"file" + std::to_wstring(i);
      other.WriteFile(path, std::string(kFileSize, 'y'));
      theirs.push_back(other.PlantInSlack(path));
    }
    const uint64_t digest = other.Digest();
    bool swapped = false;
    host.answer = [&](const Report& report) {
      if ((report.steps & KVQX_STEP_TIP_WIPE_STARTING) != 0 && !std::exchange(swapped, true) &&
          MoveFileW(volume.Win32Path(swapped_folder).c_str(), volume.Win32Path(moved).c_str())) {
        volume.MakeJunction(swapped_folder, other.NtPath(L"target"));
      }
      return true;
    };

    Erase(volume, {.entries = false, .clusters = false});

    REQUIRE(swapped);
    REQUIRE(volume.Exists(moved));
    CHECK(CountLeft(other, theirs) == theirs.size());
    CHECK(other.Digest() == digest);
    CHECK(other.IsConsistent());
    // The files that are no longer reached are failures, not wiped.
    const std::vector<Report> errors = host.Where(&Report::error);
    CHECK(errors.size() == 3);
    for (const Report& failure : errors) CHECK(failure.win32_error == error);
    CHECK(volume.ReadText(std::wstring{moved} + L"\\" + std::wstring{below} + L"file0") ==
          std::string(kFileSize, 'x'));
    pc.RemoveDisk(volume.disk());
    pc.RemoveDisk(other.disk());
  }
}

TEST_CASE_FIXTURE(FreeSpace, "a failure shows the pass of its own step") {
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Place place = Find(volume);
  const FreespaceRequest request{place.drive_id,           place.index,   false, false, true, true,
                                 KVQX_METHOD_THREE_PASSES, Host::Callback};
  pc.faults().Fail({.op = Op::kOpen, .name = L"KVQXRUBBER.BIN"}, STATUS_ACCESS_DENIED);
  REQUIRE(dll.EraseFreespace(&request) == 1);

  const std::vector<Report> errors = host.Where(&Report::error);
  REQUIRE_FALSE(errors.empty());
  for (const Report& error : errors) {
    CHECK((error.steps & KVQX_STEP_CLUSTER_WIPE_RUNNING) != 0);
    CHECK(error.pass_count == 3);
    CHECK(error.pass_index <= 1);
    CHECK(error.entry_count == 0);
  }
}

TEST_CASE_FIXTURE(FreeSpace, "files that cannot be listed do not count as done") {
  constexpr Wishes kTips{.entries = false, .clusters = false};
  const struct {
    const wchar_t* folder;
    NTSTATUS status;
    size_t errors;
  } cases[] = {{L"\\", STATUS_ACCESS_DENIED, 1},
               {L"\\a\\b", STATUS_DEVICE_DATA_ERROR, 1},
               {L"\\a\\b", STATUS_ACCESS_DENIED, 0}};
  Volume& volume = pc.AddVolume(Format::kFat16);
  const Place place = Find(volume);
  Erase(place, kTips);
  CHECK(host.Where(&Report::error).empty());  // An empty root is no failure.

  Plant(volume, 1);
  for (const auto& [folder, status, errors] : cases) {
    pc.faults().Clear();
    pc.faults().Fail({.op = Op::kQueryDirectory, .name = folder}, status);
    Erase(place, kTips);
    CHECK(host.reports.back().files_wiped == 0);
    CHECK(host.Where(&Report::error).size() == errors);
  }

  const Place no_volume{place.drive_id, 0};
  pc.record().Clear();
  Erase(no_volume, {});
  CHECK(host.Where(&Report::error).size() == 3);  // The listing, the count and the wipe.
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE_FIXTURE(FreeSpace, "a 0 spares what has not begun, and a second one what has") {
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Plant(volume, 1);
  const auto at = [](uint32_t flag) {
    return [flag](const Report& report) { return (report.steps & flag) != 0; };
  };
  const uint64_t digest = volume.Digest();
  dll.SetAnalyzeAdvance(0);
  host.StopAt(at(KVQX_STEP_JOB_STARTING));
  Erase(volume);
  CHECK(Steps() == "job+ job-");
  host.StopAt(at(KVQX_STEP_TIP_ANALYSIS_STARTING));
  Erase(volume);
  CHECK(Steps("tips") == "job+ tips?+ tips?- job-");
  host.StopAt(at(KVQX_STEP_MFT_ANALYSIS_STARTING));
  Erase(volume, {.tips = false});
  CHECK(Steps() == "job+ mft?+ mft?- job-");
  CHECK(volume.Digest() == digest);

  host.StopAt(at(KVQX_STEP_CLUSTER_WIPE_STARTING), 2);
  dll.SetUpdateInterval(50000);
  Erase(volume, {.tips = false, .entries = false});
  CHECK(host.Where(&Report::error).at(0).engine_result == KVQX_RESULT_STOPPED);
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(FreeSpace, "with many threads and no head start each step is still taken once") {
  dll.SetAnalyzeAdvance(0);
  dll.SetUpdateInterval(1);
  static std::atomic<int> questions;
  questions = 0;
  dll.InstallUserPrompt([](const UserPromptRecord*) KVQX_CALLBACK -> int { return ++questions; });
  for (int round = 0; round < 12; ++round) {
    CAPTURE(round);
    dll.SetThreadsLimit(1 + round % 4);
    Volume& volume = pc.AddVolume(Format::kFat12);
    const bool tips = round % 3 != 0;
    const std::vector<Secret> secrets = Plant(volume, tips ? round : 0);
    Erase(volume, {.tips = tips});

    const std::string tip_analysis = tips ? "tips?+ tips?+ tips?- " : "";
    const std::string wipes = "fat+ fat- free+ free- job-";
    CHECK(Steps("tips") == "job+ " + tip_analysis + "fat?+ fat?- free?+ free?- " + wipes);
    CHECK(Steps().ends_with(tips ? "tips- " + wipes : wipes));
    for (const uint32_t flag : {KVQX_STEP_TIP_WIPE_STARTING, KVQX_STEP_TIP_WIPE_ENDED}) {
      CHECK(host.Where([&](const Report& r) { return (r.steps & flag) != 0; }).size() == tips);
    }
    CHECK(host.Where(&Report::error).empty());
    CHECK(CountLeft(volume, secrets) == 0);
    pc.RemoveDisk(volume.disk());
  }
  CHECK(questions == 0);
}

TEST_CASE_FIXTURE(FreeSpace, "in a race with a 0 at any moment, the steps end and the files stay") {
  for (const Format format : {Format::kNtfs, Format::kFat12}) {
    CAPTURE(format);
    RunRaces(host, 5, [&](const Race& race) {
      SetUp(race);
      Volume& volume = pc.AddVolume(format);
      const std::vector<Secret> secrets = Plant(volume, 4);
      const std::vector<std::wstring> names = volume.List();
      Erase(volume);

      constexpr uint32_t kWipeStarting = KVQX_STEP_FAT_WIPE_STARTING | KVQX_STEP_MFT_WIPE_STARTING |
                                         KVQX_STEP_CLUSTER_WIPE_STARTING;
      for (size_t index = race.stop_at; index < host.reports.size(); ++index) {
        REQUIRE((host.reports[index].steps & kWipeStarting) == 0);
      }
      for (const Report& error : host.Where(&Report::error)) {
        CHECK((race.zeros > 1 && race.stopped(host)));
        // A file whose tip is broken off counts as failed.
        CHECK(error.engine_result ==
              (error.path.empty() ? KVQX_RESULT_STOPPED : KVQX_RESULT_FAILED));
      }
      if (!race.stopped(host)) CHECK(CountLeft(volume, secrets) == 0);
      for (int i = 0; i < 4; ++i) CHECK(volume.ReadText(PathOf(i)) == std::string(kFileSize, 'x'));
      CHECK(volume.List() == names);
      CHECK(volume.IsConsistent());
      pc.RemoveDisk(volume.disk());
    });
  }
}

TEST_CASE_FIXTURE(FreeSpace, "any version: whichever call fails, what is left is reported" *
                                 doctest::test_suite("sweeps")) {
  dll.SetThreadsLimit(2);
  dll.SetAnalyzeAdvance(0);
  // The system's own volume is in use: its records go another way.
  const struct {
    Format format;
    bool in_use;
  } volumes[] = {{Format::kNtfs, false}, {Format::kFat16, false}, {Format::kNtfs, true}};
  for (const auto& [format, in_use] : volumes) {
    CAPTURE(format);
    CAPTURE(in_use);
    const int struck = SweepFaults(pc, [&](const Arm& arm) {
      Volume& volume =
          pc.AddVolume({.format = format,
                        .letter = in_use ? kSystemLetter : machine::PartitionPlan::kNextLetter});
      volume.is_system = in_use;
      const std::vector<Secret> secrets = Plant(volume, 2);
      const std::vector<std::wstring> names = volume.List();
      const auto around = DigestAround(volume);
      const Place place = Find(volume);
      arm();

      Erase(place, {});

      const std::vector<Report> errors = host.Where(&Report::error);
      for (const Report& error : errors) {
        CHECK(error.engine_result != KVQX_RESULT_OK);
        CHECK(error.win32_error != 0);
      }
      if (errors.empty()) CHECK(CountLeft(volume, secrets) == 0);
      // A failed call that was to put a file's length back leaves it longer, and says so.
      for (int i = 0; i < 2; ++i) {
        const auto names_file = [&](const Report& r) { return r.path.ends_with(PathOf(i)); };
        CHECK((volume.ReadText(PathOf(i)).starts_with(std::string(kFileSize, 'x')) &&
               (volume.ReadText(PathOf(i)).size() == kFileSize ||
                std::ranges::any_of(errors, names_file))));
      }
      // No fill file or folder is left behind, whatever failed.
      std::vector<std::wstring> added;
      std::ranges::set_difference(volume.List(), names, std::back_inserter(added));
      CHECK(added.empty());
      CHECK(DigestAround(volume) == around);
      CHECK(volume.IsConsistent());
      pc.RemoveDisk(volume.disk());
    });
    CHECK(struck > 10);
  }
}

TEST_CASE("the sweeps as XP" * doctest::test_suite("sweeps")) {
  CHECK(machine::PassesAs(machine::Windows::kXp, L"any version: whichever*"));
}

}  // namespace
}  // namespace test
