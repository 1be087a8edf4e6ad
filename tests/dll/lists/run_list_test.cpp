#include <map>

#include "base/event.h"
#include "tests/dll/fault_sweep.h"
#include "tests/dll/races.h"
#include "tests/dll/scratch.h"
#include "tests/machine/machine.h"

using namespace machine;
using test::Exists;
using test::PutFile;

namespace {

using Host = test::JobHost<FileWipingStatus>;
using Report = Host::Report;
using Texts = std::vector<std::wstring>;

int Erase(const std::wstring& list, uint32_t method = KVQX_METHOD_ZEROS) {
  return RunList(list.c_str(), method, 0, Host::Callback);
}

// The Windows error of each finished object, in the order of their reports.
std::vector<uint32_t> Errors(const Host& host) {
  std::vector<uint32_t> errors;
  for (const Report& report : host.Where(&Report::object_finished)) {
    CHECK((report.error != 0) == (report.engine_result == KVQX_RESULT_FAILED));
    errors.push_back(report.win32_error);
  }
  return errors;
}

struct Files {
  explicit Files(int count) {
    for (int index = 0; index < count; ++index) {
      paths.push_back(PutFile(folder + std::to_wstring(index)));
      list += paths.back() + L"|";
    }
  }

  int left() const { return std::ranges::count_if(paths, Exists); }

  const std::wstring folder = test::NewFolder();
  Texts paths;
  std::wstring list;
};

}  // namespace

TEST_CASE("list: files go first, without a trace, and the reports add up") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret secret = volume.PlantInFile(L"folder\\file", 8192);
  const Secret stream = volume.PlantInFile(L"folder\\file:stream", 4096);
  volume.WriteFile(L"neighbour", "stays");
  SetMachineValue(L"key", L"value", L"1");
  REQUIRE(volume.ImageHolds(secret));
  const test::JobSettings settings{1};
  Host host;

  CHECK(Erase(L"|" + volume.Win32Path(L"folder\\") + L"||@HKEY_LOCAL_MACHINE\\key\\|*|" +
                  volume.GuidPath(L"folder\\file"),
              KVQX_METHOD_THREE_PASSES) == 1);

  CHECK_FALSE(volume.ImageHolds(secret));
  CHECK_FALSE(volume.ImageHolds(stream));
  CHECK(volume.List() == Texts{L"neighbour"});
  CHECK(volume.IsConsistent());

  CHECK(test::Announcements(host.reports) == test::kPhasesInTurn);
  std::vector<uint32_t> phases;
  for (const Report& report : host.Where(&Report::notification)) phases.push_back(report.phases);
  CHECK(phases == std::vector<uint32_t>{0x3, 0x32, 0x42, 0x302, 0x402, 0x4});
  const auto finished = host.Where(&Report::object_finished);
  REQUIRE(finished.size() == 3);
  CHECK(finished[0].path == L"\\??\\" + volume.GuidPath(L"folder\\file").substr(4));
  CHECK(finished[0].object_size == 8192 + 4096);
  CHECK(finished[0].pass_index == 3);
  CHECK(finished[0].finish_time > 1'200'000'000);
  CHECK(finished[1].path == volume.NtPath(L"folder\\"));
  CHECK(finished[2].object_size == 100);
  // Every stream counts as it is written, and done never runs ahead of the total.
  CHECK(host.reports.back().total == 3 * (8192 + 4096 + 10240 + 100));
  for (const Report& report : host.reports) CHECK(report.done <= report.total);
  CHECK(host.reports.back().percent == 100);
  CHECK(host.reports.back().erased_objects == 3);
}

TEST_CASE("list: the total is what the erase writes, and done never passes it or goes back") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    CAPTURE(static_cast<int>(windows));
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    std::wstring list;
    const auto add = [&](const std::wstring& path) { list += volume.Win32Path(path) + L"|"; };
    volume.PlantInFile(L"streams", 1000);
    volume.PlantInFile(L"streams:large", 2 * base::kMiB);
    add(L"streams");
    for (int index = 0; index < 20; ++index) {
      volume.PlantInFile(L"small" + std::to_wstring(index), 3000);
      add(L"small" + std::to_wstring(index));
    }
    volume.PlantInSparseFile(L"sparse");
    volume.PlantInCompressedFile(L"compressed");
    volume.MakeFolder(L"folder");
    volume.PlantInFile(L"folder:named", 5000);
    add(L"sparse");
    add(L"compressed");
    add(L"folder\\");
    const test::JobSettings settings{1};
    Host host;

    CHECK(Erase(list, KVQX_METHOD_THREE_PASSES) == 1);

    uint64_t written = 0;
    for (const Report& report : host.Where(&Report::object_finished)) {
      CAPTURE(test::ToUtf8(report.path));
      CHECK_FALSE(report.error);
      written += 3 * report.object_size;
    }
    uint64_t done = 0;
    for (const Report& report : host.reports) {
      CHECK(report.done <= report.total);
      CHECK(report.done >= done);
      done = report.done;
    }
    CHECK(host.reports.back().total == written + 3 * 10240);
    CHECK(volume.List().empty());
  }
}

TEST_CASE("list: an object that fails is reported, and the rest go on") {
  const Files files{4};
  const auto in_use = test::Open(files.paths[1], GENERIC_READ, 0, OPEN_EXISTING);
  const auto shared = test::Open(files.paths[2], GENERIC_READ, 0, OPEN_EXISTING);
  const test::JobSettings settings{1};
  Host host;

  // The over-long entry must not come out as the first file, however its length is cut or wraps.
  CHECK(Erase(files.folder + L"|" + files.folder + L"missing|*|" + files.paths[1] + L"|*" +
              files.paths[2] + L"|" + files.paths[0] + std::wstring(32768, L' ') + L"|" +
              files.paths[3]) == 1);

  CHECK(Errors(host) == std::vector<uint32_t>{ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
                                              ERROR_SHARING_VIOLATION, ERROR_FILENAME_EXCED_RANGE,
                                              0, ERROR_DIR_NOT_EMPTY});
  CHECK(files.left() == 3);
  CHECK(host.Where(&Report::error).size() == 5);
}

TEST_CASE("list: an entry that is no whole path is refused, and names no drive or device") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret secret = volume.PlantInFile(L"file");
  const auto without_backslash = [](std::wstring path) { return path.substr(0, path.size() - 1); };
  const std::wstring drive = without_backslash(volume.Win32Path());
  const std::wstring guid = without_backslash(volume.GuidPath());
  const Files files{1};
  const test::JobSettings settings{1};
  Host host;
  pc.record().Clear();

  CHECK(Erase(drive + L"|" + guid +
              L"|\\\\?\\PhysicalDrive0|\\\\.\\PhysicalDrive0|PhysicalDrive0|file|" + drive +
              L"file|" + files.paths[0]) == 1);

  std::vector<uint32_t> errors(7, ERROR_BAD_PATHNAME);
  errors.push_back(ERROR_SUCCESS);
  CHECK(Errors(host) == errors);
  CHECK(files.left() == 0);
  CHECK(pc.record().Find({Op::kWrite}).empty());
  CHECK(volume.ImageHolds(secret));
}

TEST_CASE("list: an entry that names a stream is refused before anything is written") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret file = volume.PlantInFile(L"file", 5000);
  const Secret stream = volume.PlantInFile(L"file:stream", 5000);
  volume.MakeFolder(L"folder");
  const Secret folder_stream = volume.PlantInFile(L"folder:stream", 5000);
  const Files files{1};
  std::wstring list;
  for (const wchar_t* entry : {L"file::$DATA", L"file:stream", L"folder:stream", L"folder:x\\"}) {
    list += volume.Win32Path(entry) + L"|";
  }
  list += files.paths[0];
  const test::JobSettings settings{1};
  pc.record().Clear();

  for (const bool analyze_only : {true, false}) {
    CAPTURE(analyze_only);
    Host host;
    CHECK(RunList(list.c_str(), KVQX_METHOD_ZEROS, analyze_only, Host::Callback) == 1);
    const std::vector<uint32_t> errors(4, ERROR_INVALID_NAME);
    const auto failed = host.Where(&Report::error);
    REQUIRE(failed.size() == errors.size());
    for (const Report& report : failed) CHECK(report.win32_error == ERROR_INVALID_NAME);
    // Measured as nothing, the plain stream too.
    for (const Report& report : host.Where(&Report::object_analyzed)) {
      if (report.path.starts_with(volume.NtPath())) CHECK(report.object_size == 0);
    }
  }

  CHECK(files.left() == 0);
  CHECK(pc.record().Find({Op::kWrite}).empty());
  for (const Secret* secret : {&file, &stream, &folder_stream}) CHECK(volume.ImageHolds(*secret));
  CHECK(volume.List() == Texts{L"file", L"folder"});
}

TEST_CASE("list: a shared file counts as done for its refused last open, not for a failed wipe") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret wiped = volume.PlantInFile(L"wiped");
  const Secret unopened = volume.PlantInFile(L"unopened");
  const Secret unwritten = volume.PlantInFile(L"unwritten");
  const Secret refused = volume.PlantInFile(L"refused");
  pc.faults().Fail({.op = Op::kOpen, .name = L"unopened"}, STATUS_INVALID_PARAMETER);
  pc.faults().Fail({.op = Op::kWrite, .name = L"unwritten"}, STATUS_INVALID_PARAMETER);
  pc.faults().Fail({.op = Op::kOpen, .name = L"refused"}, STATUS_SHARING_VIOLATION);
  // Another program reads and writes it, and keeps its name.
  const Secret held = volume.PlantInFile(L"held");
  const auto in_use = test::Open(volume.Win32Path(L"held"), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  const test::JobSettings settings{1};
  Host host;

  CHECK(Erase(volume.Win32Path(L"wiped*|") + volume.Win32Path(L"unopened*|") +
              volume.Win32Path(L"unwritten*|") + volume.Win32Path(L"refused*|") +
              volume.Win32Path(L"held*")) == 1);

  CHECK(Errors(host) == std::vector<uint32_t>{0, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER,
                                              ERROR_SHARING_VIOLATION, 0});
  CHECK(volume.List() == Texts{L"held", L"refused", L"unopened", L"unwritten"});
  CHECK_FALSE(volume.ImageHolds(wiped));
  CHECK_FALSE(volume.ImageHolds(held));
  CHECK(volume.ImageHolds(unopened));
  CHECK(volume.ImageHolds(unwritten));
  CHECK(volume.ImageHolds(refused));
}

TEST_CASE("list: a network path reaches the engine in its own form") {
  Host host;
  CHECK(RunList(L"\\\\server\\share\\file", 0, 1, Host::Callback) == 1);
  CHECK(host.Where(&Report::object_analyzed).at(0).path == L"\\??\\UNC\\server\\share\\file");
}

TEST_CASE("list: registry entries") {
  const struct {
    std::wstring entry;
    uint32_t error;
    bool value_stays;
    bool key_stays;
  } cases[] = {
      {L"HKEY_LOCAL_MACHINE\\a\\b\\value", 0, false, true},
      {L"HKEY_LOCAL_MACHINE\\a\\", 0, false, false},
      {L"HKEY_LOCAL_MACHINE\\missing\\value", 0, true, true},
      {L"HKEY_LOCAL_MACHINE\\missing\\", ERROR_FILE_NOT_FOUND, true, true},
      {L"HKEY_LOCAL_MACHINE\\locked\\value", ERROR_ACCESS_DENIED, true, true},
      {L"HKEY_LOCAL_MACHINEa\\", ERROR_BAD_PATHNAME, true, true},
      {L"HKEY_LOCAL_MACHINE\\", ERROR_BAD_PATHNAME, true, true},
      {L"HKEY_LOCAL_MACHINE\\\\", ERROR_BAD_PATHNAME, true, true},
      {L"HKEY_LOCAL_MACHINE\\value", ERROR_BAD_PATHNAME, true, true},
      {L"hkey_local_machine\\a\\", ERROR_BAD_PATHNAME, true, true},
  };
  const Hook locked = Intercept<decltype(RegOpenKeyExW)>(
      L"advapi32.dll", "RegOpenKeyExW",
      [](auto original, HKEY root, const wchar_t* path, auto... rest) -> LSTATUS {
        return lstrcmpW(path, L"locked") == 0 ? ERROR_ACCESS_DENIED : original(root, path, rest...);
      });
  const test::JobSettings settings{1};
  for (const auto& [entry, error, value_stays, key_stays] : cases) {
    CAPTURE(test::ToUtf8(entry));
    const PrivateRegistry registry;
    SetMachineValue(L"a\\b", L"value", L"1");
    Host host;
    CHECK(Erase(L"@" + entry) == 1);
    CHECK(Errors(host) == std::vector{error});
    CHECK(test::HasValue(L"a\\b", L"value") == value_stays);
    CHECK(test::HasKey(L"a") == key_stays);
    CHECK_FALSE(test::HasKey(L"missing"));
  }
}

TEST_CASE("list: an analysis changes nothing and reports what cannot be measured") {
  const Files files{2};
  Host host;
  CHECK(RunList((files.list + files.folder + L"missing").c_str(), 0, 1, Host::Callback) == 1);
  CHECK(test::Announcements(host.reports) == "job+ analysis+ analysis- job-");
  CHECK(host.Where(&Report::object_finished).size() == 2);
  CHECK(host.Where(&Report::error).at(0).engine_result == KVQX_RESULT_OPEN_FAILED);
  CHECK(files.left() == 2);
}

TEST_CASE("list: bad arguments start nothing, and no callback means go on") {
  const Files files{1};
  Host host;
  CHECK(RunList(nullptr, 0, 0, Host::Callback) == 0);
  CHECK(Erase(files.list, 7) == 0);
  CHECK(Erase(files.list, UINT32_MAX) == 0);
  CHECK(host.reports.empty());

  host.StopAt([](const Report&) { return true; });
  CHECK(Erase(files.list) == 1);
  CHECK(host.reports.size() == 1);
  CHECK(files.left() == 1);

  CHECK(RunList(files.list.c_str(), KVQX_METHOD_ZEROS, 0, nullptr) == 1);
  CHECK(files.left() == 0);
}

TEST_CASE("list: in a race with a 0 at any moment, no further object begins") {
  Host host;
  RunRaces(host, 15, [&](const test::Race& race) {
    const test::JobSettings settings{race.threads, race.kHeadStart, race.kUpdateInterval};
    const Files files{8};
    REQUIRE(Erase(files.folder + L"|" + files.list) == 1);

    const std::string phases = test::Announcements(host.reports);
    CHECK((race.stop_at == 1
               ? phases == "job+"
               : phases == test::kPhasesInTurn || phases == test::kPhasesOverlapping));
    std::map<std::wstring, std::string> stories;
    for (size_t number = 1; const Report& report : host.reports) {
      std::string& story = stories[report.path];
      if (report.object_analyzed) story += "analyzed";
      if (report.object_starting) story += number < race.stop_at ? " started" : " spared";
      if (report.object_finished) story += report.error ? " failed" : " erased";
      CHECK_FALSE((report.object_starting && number > race.stop_at));
      ++number;
    }
    for (const std::wstring& path : files.paths) {
      const std::string& story = stories[L"\\??\\" + path];
      if (race.zeros > 1 && story == "analyzed started failed") continue;
      CHECK_MESSAGE(
          (Exists(path) ? story.empty() || story == "analyzed" || story == "analyzed spared"
                        : story == "analyzed started erased"),
          story);
    }
    if (!race.stopped(host)) CHECK_FALSE(Exists(files.folder));
  });
}

TEST_CASE("list: one zero lets the file in hand be finished, and two break it off") {
  for (const int zeros : {1, 2}) {
    CAPTURE(zeros);
    Machine pc;
    Volume& volume = pc.AddVolume(Format::kNtfs);
    const Secret secret = volume.PlantInFile(L"large", 300000);
    volume.WriteFile(L"next", "stays");
    const test::JobSettings settings{1, 50000, 1};

    std::atomic<bool> writing = false;
    base::Event answered;
    pc.faults().Before({.op = Op::kWrite, .nth = 1}, [&](const Call&) {
      writing = true;
      answered.Wait();
      return STATUS_SUCCESS;
    });
    Host host;
    host.answer = [&, left = zeros](const Report&) mutable {
      if (!writing) return true;
      if (left-- > 0) return false;
      answered.Set();
      return true;
    };
    CHECK(Erase(volume.Win32Path(L"large|") + volume.Win32Path(L"next")) == 1);

    CHECK(volume.ImageHolds(secret) == (zeros == 2));
    CHECK(host.Where(&Report::object_finished).at(0).error == (zeros == 2));
    CHECK(volume.ReadText(L"next") == "stays");
    CHECK(host.reports.back().abort == 1);
    CHECK(host.reports.back().immediate_abort == (zeros == 2));
    CHECK(host.reports.back().done < host.reports.back().total);
  }
}

TEST_CASE("list: a job whose erase threads cannot start fails") {
  const Files files{1};
  const test::JobSettings settings{1};
  const Hook hook = Intercept<decltype(CreateThread)>(
      L"kernel32.dll", "CreateThread", [left = 2](auto original, auto... rest) mutable -> HANDLE {
        return --left == 0 ? nullptr : original(rest...);
      });
  Host host;
  CHECK(Erase(files.list) == 0);
  CHECK(test::Announcements(host.reports) == "job+ analysis+ analysis- job-");
}

TEST_CASE("list: whichever call fails, what is reported as erased is gone, and nothing else" *
          doctest::test_suite("sweeps")) {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const test::JobSettings settings{2, 0, 1};
  int round = 0;
  // Of a shared file the name may stay, and a refusal is what other programs do to it.
  for (const bool shared : {false, true}) {
    CAPTURE(shared);
    const auto erase_and_check = [&](const test::Arm& arm) {
      const std::wstring folder = std::to_wstring(++round) + L"\\";
      const std::map<std::wstring, std::vector<Secret>> objects{
          {folder + L"a",
           {volume.PlantInFile(folder + L"a", 8192),
            volume.PlantInFile(folder + L"a:stream", 4096)}},
          {folder + L"tree\\b", {volume.PlantInFile(folder + L"tree\\b", 4096)}},
          {folder + L"tree\\", {}},
          {folder + L"c", {volume.PlantInFile(folder + L"c", 600)}}};
      volume.WriteFile(folder + L"neighbour", "stays");
      std::wstring list;
      for (const auto& [name, secrets] : objects) {
        list += (shared && !name.ends_with(L'\\') ? L"*" : L"") + volume.Win32Path(name) + L"|";
      }
      Host host;
      arm();

      CHECK(Erase(list) == 1);

      const std::string phases = test::Announcements(host.reports);
      CHECK((phases == test::kPhasesInTurn || phases == test::kPhasesOverlapping));
      for (const auto& [name, secrets] : objects) {
        CAPTURE(test::ToUtf8(name));
        const auto finished = host.Where([path = volume.NtPath(name)](const Report& report) {
          return report.object_finished && report.path == path;
        });
        REQUIRE(finished.size() == 1);
        CHECK(finished[0].error == (finished[0].engine_result == KVQX_RESULT_FAILED));
        const bool kept =
            std::ranges::any_of(secrets, [&](auto& s) { return volume.ImageHolds(s); });
        if (finished[0].error == 0) {
          if (!shared || name.ends_with(L'\\')) CHECK_FALSE(volume.Exists(name));
          CHECK_FALSE(kept);
        } else {
          CHECK(finished[0].win32_error != 0);
        }
      }
      CHECK(volume.ReadText(folder + L"neighbour") == "stays");
    };
    const NTSTATUS status = shared ? STATUS_SHARING_VIOLATION : STATUS_IO_DEVICE_ERROR;
    CHECK(test::SweepFaults(pc, erase_and_check, status) > 20);
  }
  CHECK(volume.IsConsistent());
}
