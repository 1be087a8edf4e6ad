/*
 * Moves files between simulated volumes through MoveFiles and checks both sides: what the volumes
 * hold afterwards and what the host was told. The fixture gives each test a pair of volumes and a
 * host. A test plants files, moves them and reads the collected reports, of which one, finished
 * and without a path, speaks for the whole job. After a move to another volume, tests also search
 * the source's raw image, because the old bytes have to be gone and not just the name. Later tests
 * repeat this under races, prompts and failing calls.
 */
#include "tests/dll/fault_sweep.h"
#include "tests/dll/races.h"
#include "tests/dll/scratch.h"
#include "tests/machine/machine.h"

using namespace machine;

namespace {

using Host = test::JobHost<LISTMOVE_CALLBACK>;
using Report = Host::Report;
using Texts = std::vector<std::wstring>;

struct TwoVolumes {
  // Names are relative to the source volume. A bar follows each entry, the last one too.
  int Move(const Texts& names, const std::wstring& to) {
    std::wstring list;
    for (const std::wstring& name : names) list += source.Win32Path(name) + L"|";
    return MoveFiles(list.c_str(), to.c_str(), KVQX_METHOD_ZEROS, Host::Callback);
  }

  // An empty path tells the job's own report from those of single objects. There must be exactly
  // one, so a test that asks for it after a second move has to clear the reports in between.
  Report FinalReport() const {
    const auto finals = host.Where([](auto& r) { return r.object_finished && r.path.empty(); });
    REQUIRE(finals.size() == 1);
    return finals[0];
  }

  // Stays ahead of the volumes, which are made from it: members are built in this order.
  Machine pc;
  Volume& source = pc.AddVolume(Format::kNtfs);
  Volume& target = pc.AddVolume(Format::kNtfs);
  Host host;
};

// Installs a prompt that gives one fixed answer and notes each question. The callback is a plain
// function, hence the static members. The questions outlive the object, until the next one clears
// them.
struct Prompt {
  explicit Prompt(int with) {
    answer = with;
    questions.clear();
    InstallUserPrompt(Ask);
  }
  ~Prompt() { InstallUserPrompt(nullptr); }

  static int KVQX_CALLBACK Ask(const UserPromptRecord* record) {
    questions.push_back(base::Format(L"%u %s", record->question, record->text));
    return answer;
  }

  static inline int answer;
  static inline Texts questions;
};

}  // namespace

TEST_CASE_FIXTURE(TwoVolumes, "move: across volumes nothing stays behind") {
  const Secret in_file = source.PlantInFile(L"file", 8192);
  const Secret in_tree = source.PlantInFile(L"tree\\below\\file", 4096);
  source.WriteFile(L"neighbour", "stays");
  target.MakeFolder(L"to");
  // Shows that the search finds the secret at all; otherwise its absence later would prove
  // nothing.
  REQUIRE(source.ImageHolds(in_tree));
  const test::JobSettings settings{4, 0, 1};

  CHECK(Move({L"file", L"tree\\"}, target.Win32Path(L"to")) == 1);

  CHECK(target.ReadFile(L"to\\file") == in_file.Content(8192));
  CHECK(target.ReadFile(L"to\\tree\\below\\file") == in_tree.Content(4096));
  CHECK_FALSE(source.ImageHolds(in_file));
  CHECK_FALSE(source.ImageHolds(in_tree));
  CHECK(source.List() == Texts{L"neighbour"});
  CHECK(source.IsConsistent());

  const std::string phases = test::Announcements(host.reports);
  CHECK((phases == test::kPhasesInTurn || phases == test::kPhasesOverlapping));
  const auto finished = host.Where(&Report::object_finished);
  CHECK(finished.at(0).path == source.Win32Path(L"file"));
  // Each byte counts twice in a move, so 8192 bytes make 16384.
  CHECK(finished.at(0).done == 2 * 8192);
  CHECK(FinalReport().error == 0);
  // Two files and two folders, tree and tree\below.
  CHECK(FinalReport().objects_done == 4);
  // Doubled as well, with 10240 for each of the two folders: 2 * 32768 = 65536.
  CHECK(FinalReport().total == 2 * (8192 + 4096 + 2 * 10240));
  // Some calls bring no record, and JobHost keeps them with has_record false. The tests that stop
  // in the middle of a file rely on such calls.
  CHECK(host.Where(&Report::has_record).size() < host.reports.size());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a rename counts in full, and a finished move ends at 100 %") {
  const test::JobSettings settings{2, 0, 1};
  // Within the source volume the move is a rename, while to the target the content has to be
  // copied. The reports must add up alike.
  for (Volume* to : {&source, &target}) {
    CAPTURE(to == &source);
    host.reports.clear();
    source.WriteFile(L"file", Secret{}.Content(8192));
    for (const wchar_t* name : {L"tree\\1", L"tree\\below\\2", L"tree\\below\\3"}) {
      source.WriteFile(name, Secret{}.Content(300000));
    }
    to->MakeFolder(L"to");

    CHECK(Move({L"file", L"tree\\"}, to->Win32Path(L"to")) == 1);

    REQUIRE(to->Exists(L"to\\tree\\below\\3"));
    // Holds for the rename too, although it copies nothing.
    CHECK(host.Where(&Report::object_finished).at(0).done == 2 * 8192);
    int32_t percent = 0;
    // A call without a record is kept as zeros, which would look like progress falling back.
    for (const Report& report : host.Where(&Report::has_record)) {
      CHECK(report.done <= report.total);
      CHECK(report.percent >= percent);
      percent = report.percent;
    }
    CHECK(FinalReport().done == FinalReport().total);
    CHECK(FinalReport().percent == 100);
    CHECK(FinalReport().error == 0);
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a failure is in the final report, and the rest go on") {
  source.WriteFile(L"file", "content");
  Texts names{L"missing", L"file"};
  uint32_t error = ERROR_FILE_NOT_FOUND;
  // doctest runs the whole case anew for each subcase, fixture included, so this one sees the
  // values set above.
  SUBCASE("a missing file") {}
  SUBCASE("an over-long entry") {
    names[0] = std::wstring(40000, L'x');
    error = ERROR_FILENAME_EXCED_RANGE;
  }
  CHECK(Move(names, target.Win32Path()) == 1);

  CHECK(target.List() == Texts{L"file"});
  // The extra parentheses make this a single bool, so that doctest does not print 40000 characters
  // on a failure.
  CHECK((host.Where(&Report::error).at(0).path == source.Win32Path(names[0])));
  CHECK(FinalReport().engine_result == KVQX_RESULT_FAILED);
  CHECK(FinalReport().win32_error == error);

  INFO("the result comes just before the end, where a host takes it from");
  REQUIRE(host.reports.size() >= 2);
  REQUIRE((host.reports.back().phases & KVQX_PHASE_JOB_ENDED) != 0);
  // The last report announces the end of the job, and the result is the one before it. The size
  // required above keeps the index valid.
  const Report& before_end = host.reports.end()[-2];
  CHECK((before_end.object_finished && before_end.path.empty()));
  CHECK(before_end.error != 0);
  CHECK(before_end.win32_error == error);
}

TEST_CASE_FIXTURE(TwoVolumes, "move: what has failed is never reported as moved") {
  // One name begins with the other: the failure of ab must not be taken for a failure of a.
  for (const wchar_t* name : {L"ab", L"a", L"tree\\1", L"tree\\2"}) source.WriteFile(name, "text");
  for (const wchar_t* in_the_way : {L"ab", L"tree\\1"}) target.MakeFolder(in_the_way);

  CHECK(Move({L"ab", L"a", L"tree\\"}, target.Win32Path()) == 1);

  Texts moved;
  for (const Report& report : host.Where(&Report::object_finished)) moved.push_back(report.path);
  // The folder tree is not among them, since tree\1 stays behind in it. The empty path is the
  // final report, which is marked finished in spite of its error.
  CHECK(moved == Texts{source.Win32Path(L"a"), source.Win32Path(L"tree\\2"), L""});
  CHECK(source.List() == Texts{L"ab", L"tree"});
  CHECK(FinalReport().error == 1);
}

TEST_CASE_FIXTURE(TwoVolumes, "move: each object that fails is reported once") {
  for (const wchar_t* name : {L"a", L"tree\\1", L"tree\\2"}) source.WriteFile(name, "content");
  // No number is given, and the fault hits the writes of all three files.
  pc.faults().Fail({Op::kWrite}, STATUS_DISK_FULL);

  CHECK(Move({L"a", L"tree\\", L"gone\\", L"missing"}, target.Win32Path()) == 1);

  Texts failed;
  for (const Report& report : host.Where(&Report::error)) failed.push_back(report.path);
  // The files in tree are named, but not the folder itself. The empty path is the final report.
  CHECK(failed == Texts{source.Win32Path(L"a"), source.Win32Path(L"tree\\1"),
                        source.Win32Path(L"tree\\2"), source.Win32Path(L"gone\\"),
                        source.Win32Path(L"missing"), L""});
  // The first failure is kept: the missing entries come later and do not replace it.
  CHECK(FinalReport().win32_error == ERROR_DISK_FULL);
  CHECK(source.ReadText(L"tree\\2") == "content");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a target is never cut, and without one nothing moves") {
  source.WriteFile(L"file", "content");
  // A null list, a null target or an empty one gives 0 and no report at all. The other bad targets
  // below give 1: the job runs, and its final report carries the error.
  CHECK(MoveFiles(nullptr, L"C:\\", 0, Host::Callback) == 0);
  CHECK(MoveFiles(L"", nullptr, 0, Host::Callback) == 0);
  CHECK(Move({L"file"}, L"") == 0);
  CHECK(host.reports.empty());
  CHECK(Move({L"file"}, target.Win32Path(std::wstring(40000, L'x'))) == 1);
  CHECK(FinalReport().win32_error == ERROR_FILENAME_EXCED_RANGE);
  REQUIRE(source.Exists(L"file"));

  // Behind the NT prefix, a text that is no whole path could name a drive or a device.
  for (const wchar_t* relative : {L"folder", L"E:", L"\\\\?\\PhysicalDrive1"}) {
    host.reports.clear();
    CHECK(Move({L"file"}, relative) == 1);
    CHECK(FinalReport().win32_error == ERROR_BAD_PATHNAME);
  }
  host.reports.clear();
  // The first entry is relative and is refused; the second is a whole path and still moves.
  const std::wstring list = L"file|" + source.Win32Path(L"file");
  CHECK(MoveFiles(list.c_str(), target.Win32Path().c_str(), KVQX_METHOD_ZEROS, Host::Callback) ==
        1);
  CHECK(host.Where(&Report::error).at(0).path == L"file");
  CHECK(FinalReport().win32_error == ERROR_BAD_PATHNAME);
  CHECK(target.List() == Texts{L"file"});
  // The last move took the file to the target, so it is put back for the next one.
  target.Delete(L"file");
  source.WriteFile(L"file", "content");

  // 401 characters, well beyond the 260 of MAX_PATH.
  const std::wstring deep = std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b');
  target.MakeFolder(deep);
  CHECK(Move({L"file"}, target.Win32Path(deep)) == 1);
  CHECK(target.List(deep) == Texts{L"file"});
}

TEST_CASE_FIXTURE(TwoVolumes, "move: an entry that names a stream is refused, and nothing moves") {
  const Secret file = source.PlantInFile(L"file", 5000);
  const Secret stream = source.PlantInFile(L"file:stream", 5000);
  source.MakeFolder(L"folder");
  source.PlantInFile(L"folder:stream", 5000);

  // On NTFS, file::$DATA is the full name of the file's own content, so it names a stream as well.
  CHECK(Move({L"file::$DATA", L"file:stream", L"folder:stream"}, target.Win32Path()) == 1);

  CHECK(FinalReport().win32_error == ERROR_INVALID_NAME);
  // Three refused entries and the final report.
  CHECK(host.Where(&Report::error).size() == 4);
  CHECK(target.List().empty());
  CHECK(source.ReadFile(L"file") == file.Content(5000));
  CHECK(source.ReadFile(L"file:stream") == stream.Content(5000));
  CHECK(source.Exists(L"folder:stream"));
}

TEST_CASE_FIXTURE(TwoVolumes, "move: after one zero no further object begins") {
  for (const wchar_t* name : {L"a", L"b\\1", L"b\\2", L"c"}) source.WriteFile(name, "content");
  source.MakeFolder(L"to");
  // The path is held by value, since the host calls the matcher after this lambda has returned.
  const auto when_done = [&](const wchar_t* name) {
    host.StopAt([path = source.Win32Path(name)](const Report& r) { return r.path == path; });
  };
  Volume* to = &source;
  // What the folder "to" should hold in the end. Subcases that stop before the first object empty
  // the list.
  Texts moved{L"a"};
  SUBCASE("in the analysis") {
    host.StopAt([](const Report& report) { return report.analyzed_objects > 0; });
    moved = {};
  }
  // Each phase makes a subcase with a name of its own, and doctest enters one of them per run.
  for (const uint32_t phase : {KVQX_PHASE_JOB_STARTING, KVQX_PHASE_ANALYSIS_STARTING,
                               KVQX_PHASE_ANALYSIS_ENDED, KVQX_PHASE_ERASE_STARTING}) {
    SUBCASE(("at the announcement " + std::to_string(phase)).c_str()) {
      host.StopAt([phase](const Report& report) { return (report.phases & phase) != 0; });
      moved = {};
    }
  }
  SUBCASE("behind a file that was renamed") { when_done(L"a"); }
  SUBCASE("behind a folder") {
    when_done(L"b\\");
    moved = {L"a", L"b"};
  }
  SUBCASE("in the middle of a file, which is finished") {
    host.StopAt([](const Report& report) { return !report.has_record; });
    // On the other volume the file a is copied and not renamed, so the zero falls into work on its
    // content. It is finished, while b and c do not begin.
    to = &target;
    target.MakeFolder(L"to");
  }
  // With a single thread, no second object can be in hand already when the zero comes.
  const test::JobSettings settings{1};
  CHECK(Move({L"a", L"b\\", L"c"}, to->Win32Path(L"to")) == 1);

  CHECK(to->List(L"to") == moved);
  CHECK(source.Exists(L"a") == moved.empty());
  CHECK(FinalReport().engine_result == KVQX_RESULT_STOPPED);
}

TEST_CASE_FIXTURE(TwoVolumes, "move: two zeros break off the file in hand") {
  const Secret secret = source.PlantInFile(L"file", 300000);
  // The first zero keeps new objects from starting; the second reaches the work on the file
  // itself.
  host.StopAt([](const Report& report) { return !report.has_record; }, 2);
  CHECK(MoveFiles(source.Win32Path(L"file").c_str(), target.Win32Path().c_str(),
                  KVQX_METHOD_GUTMANN, Host::Callback) == 1);
  CHECK(FinalReport().pass_index < 5);
  // The target has the whole content, so it is the erase that was cut short and not the copy.
  CHECK(target.ReadFile(L"file") == secret.Content(300000));
}

TEST_CASE_FIXTURE(TwoVolumes, "move: in a race with a 0 at any moment, no file is lost") {
  constexpr size_t kSize = 8192;
  int round = 0;
  RunRaces(host, 8, [&](const test::Race& race) {
    const test::JobSettings settings{race.threads, race.kHeadStart, race.kUpdateInterval};
    // A folder for each round, so that no round meets the files of another.
    const std::wstring folder = std::to_wstring(++round) + L"\\";
    target.MakeFolder(std::to_wstring(round));
    const Texts files{folder + L"a", folder + L"b\\1", folder + L"b\\2", folder + L"c"};
    std::vector<Secret> secrets;
    for (const std::wstring& file : files) secrets.push_back(source.PlantInFile(file, kSize));
    REQUIRE(Move({files.front(), folder + L"b\\", files.back()}, target.Win32Path(folder)) == 1);

    const std::string phases = test::Announcements(host.reports);
    CHECK((phases == test::kPhasesInTurn || phases == test::kPhasesOverlapping));
    const bool complete = FinalReport().error == 0;
    CHECK((complete || race.stopped(host)));
    for (size_t index = 0; const std::wstring& file : files) {
      CAPTURE(file);
      const Secret& secret = secrets[index++];
      const auto is_whole_on = [&](const Volume& volume) {
        return volume.Exists(file) && volume.ReadFile(file) == secret.Content(kSize);
      };
      const auto says_moved = [path = source.Win32Path(file)](const Report& report) {
        return report.object_finished && report.path == path;
      };
      // Both at once would pass too: what counts is that a whole copy is left somewhere.
      CHECK((is_whole_on(source) || is_whole_on(target)));
      // A file reported as moved must be gone from the source's image even if the job as a whole
      // was stopped.
      if (complete || !host.Where(says_moved).empty()) CHECK_FALSE(source.ImageHolds(secret));
    }
  });
  CHECK(source.IsConsistent());
  CHECK(target.IsConsistent());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: the user decides about existing and protected files") {
  for (const wchar_t* name : {L"a", L"b"}) {
    source.WriteFile(name, "new");
    target.WriteFile(name, "old");
  }
  source.SetAttributes(L"b", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  // The text is the target's path in each question, even about the attributes, which are set on
  // the source file alone.
  const auto question = [&](int code, const wchar_t* name) {
    return base::Format(L"%d %s", code, target.Win32Path(name).c_str());
  };
  const std::wstring a_exists = question(KVQX_QUESTION_TARGET_EXISTS, L"a");
  const std::wstring b_exists = question(KVQX_QUESTION_TARGET_EXISTS, L"b");
  const std::wstring b_system = question(KVQX_QUESTION_SYSTEM_FILE, L"b");
  const std::wstring b_read_only = question(KVQX_QUESTION_READ_ONLY_FILE, L"b");
  std::optional<Prompt> prompt;
  Texts expected;
  std::string content = "old";
  // No Prompt is made here to clear the list, which another subcase may have filled.
  SUBCASE("no prompt") { Prompt::questions.clear(); }
  SUBCASE("no") {
    // One such answer settles b too: nothing more is asked, and both targets keep their old
    // content.
    prompt.emplace(KVQX_ANSWER_DISMOUNT);
    expected = {a_exists};
  }
  SUBCASE("yes") {
    prompt.emplace(KVQX_ANSWER_YES);
    expected = {a_exists, b_exists, b_system, b_read_only};
    content = "new";
  }
  SUBCASE("yes to all") {
    // Carries over to later questions of the same kind only: b is not asked about as existing, but
    // its two attributes are new kinds.
    prompt.emplace(KVQX_ANSWER_YES_TO_ALL);
    expected = {a_exists, b_system, b_read_only};
    content = "new";
  }
  CHECK(Move({L"a", L"b"}, target.Win32Path()) == 1);

  CHECK(Prompt::questions == expected);
  CHECK(target.ReadText(L"a") == content);
  CHECK(target.ReadText(L"b") == content);
  // The comparison is 1 if the old content stayed and 0 if it was replaced.
  CHECK(FinalReport().error == (content == "old"));
}

TEST_CASE_FIXTURE(TwoVolumes, "move: whichever call fails, no file is lost or wrongly reported" *
                                  doctest::test_suite("sweeps")) {
  constexpr size_t kSize = 8192;
  const test::JobSettings settings{2, 0, 1};
  // Each pair has its own target, which the rounds fill.
  Volume& fat = pc.AddVolume(Format::kFat16);
  Volume& from_fat = pc.AddVolume(Format::kNtfs);
  // Counts on through all the pairs, so the folder names do not repeat.
  int round = 0;
  // A rename, a move between two NTFS volumes, and one from FAT16 to NTFS.
  const std::pair<Volume*, Volume*> moves[] = {
      {&source, &source}, {&source, &target}, {&fat, &from_fat}};
  for (const auto& [from, to] : moves) {
    CAPTURE(test::ToUtf8(from->Win32Path() + L" to " + to->Win32Path()));
    const auto move_and_check = [&](const test::Arm& arm) {
      const std::wstring folder = L"rounds\\" + std::to_wstring(++round) + L"\\";
      const Texts files{folder + L"a", folder + L"b\\1", folder + L"b\\2"};
      std::vector<Secret> secrets;
      for (const std::wstring& file : files) secrets.push_back(from->PlantInFile(file, kSize));
      from->WriteFile(folder + L"neighbour", "stays");
      // The prefix joins the first folder's name, so rounds\7\a goes to torounds\7\a. This keeps
      // both places apart even when they are on one volume.
      to->MakeFolder(L"to" + folder);
      host.reports.clear();
      const std::wstring list = from->Win32Path(files[0]) + L"|" + from->Win32Path(folder + L"b\\");
      // The set-up above must be neither counted nor struck by a fault, so this comes directly
      // before the move.
      arm();

      CHECK(MoveFiles(list.c_str(), to->Win32Path(L"to" + folder).c_str(), KVQX_METHOD_ZEROS,
                      Host::Callback) == 1);

      const Report final_report = FinalReport();
      // The flag must agree with the result: 1 for anything but KVQX_RESULT_OK.
      CHECK(final_report.error == (final_report.engine_result != KVQX_RESULT_OK));
      for (size_t index = 0; const std::wstring& file : files) {
        CAPTURE(test::ToUtf8(file));
        const Secret& secret = secrets[index++];
        const std::wstring moved = L"to" + file;
        const auto is_whole = [&](const Volume& volume, const std::wstring& name) {
          return volume.Exists(name) && volume.ReadFile(name) == secret.Content(kSize);
        };
        const auto says_moved = [path = from->Win32Path(file)](const Report& report) {
          return report.object_finished && !report.error && report.path == path;
        };
        CHECK((is_whole(*from, file) || is_whole(*to, moved)));
        // A file still in its old place must not have been reported as moved, and the job has to
        // admit a failure, even if the target has a whole copy too.
        if (from->Exists(file)) {
          CHECK(host.Where(says_moved).empty());
          CHECK(final_report.error == 1);
        } else {
          CHECK(is_whole(*to, moved));
          // A rename leaves the content where it is on the volume, so the image can only be free
          // of it after a move to another one.
          if (to != from) CHECK_FALSE(from->ImageHolds(secret));
        }
      }
      CHECK(from->ReadText(folder + L"neighbour") == "stays");
      // The rounds are many, and each would otherwise keep its files.
      for (const std::wstring& file : files) {
        // For the rename both are the same volume, and Exists keeps the second turn from deleting
        // again.
        for (Volume* volume : {from, to}) {
          for (const std::wstring& name : {file, L"to" + file}) {
            if (volume->Exists(name)) volume->Delete(name);
          }
        }
      }
    };
    // Asks for a least number of faults that struck, since a sweep that hit nothing would pass all
    // the checks above.
    CHECK(test::SweepFaults(pc, move_and_check) > 10);
  }
  for (const Volume* volume : {&source, &target, &fat, &from_fat}) CHECK(volume->IsConsistent());
}
