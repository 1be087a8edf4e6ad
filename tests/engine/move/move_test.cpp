#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/move/secure_move.h"
#include "tests/engine/junction_swap.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"

using namespace engine;
using namespace machine;
using test::Heard;
using test::Targets;

namespace {

using Listing = std::vector<std::wstring>;
constexpr int64_t kSomeTime = 126000000000000000;

struct Mover : test::Rig {
  using Rig::Rig;

  Result Move(const Targets& targets, const std::wstring& destination) {
    return SecureMove(context, &targets, destination.c_str(), Listen, answer ? Ask : nullptr,
                      static_cast<Rig*>(this));
  }

  static bool Ask(void* user_data, const wchar_t*, MoveQuestion question, bool* proceed,
                  bool* for_all) {
    auto& mover = static_cast<Mover&>(*static_cast<Rig*>(user_data));
    mover.questions.push_back(question);
    const std::optional<MoveAnswer> given = mover.answer(question);
    if (given) std::tie(*proceed, *for_all) = std::pair{given->proceed, given->for_all};
    return given.has_value();
  }

  // No answer stops the move.
  std::function<std::optional<MoveAnswer>(MoveQuestion)> answer;
  std::vector<MoveQuestion> questions;
};

struct TwoVolumes {
  explicit TwoVolumes(Windows windows = Windows::kVista) : pc{windows} {}

  Machine pc;
  Volume& from = pc.AddVolume(Format::kNtfs);
  Volume& to = pc.AddVolume(Format::kNtfs);
  Mover mover;
};

// Puts every file behind one network redirector.
Hook ServeAsShares(std::wstring redirector) {
  return Intercept<decltype(NtQueryObject)>(
      L"ntdll.dll", "NtQueryObject",
      [redirector = std::move(redirector)](auto original, HANDLE object, auto info_class,
                                           void* buffer, auto... rest) {
        const NTSTATUS status = original(object, info_class, buffer, rest...);
        const std::shared_ptr<File> file = FileOf(object);
        if (file && info_class == ObjectNameInformation && status == STATUS_SUCCESS) {
          const std::wstring name = redirector + file->Path();
          auto* const answer = static_cast<UNICODE_STRING*>(buffer);
          answer->Length = static_cast<USHORT>(2 * name.copy(answer->Buffer, name.size()));
        }
        return status;
      });
}

Hook GiveAllFilesTheNumber(int64_t number) {
  return Intercept<decltype(NtQueryInformationFile)>(
      L"ntdll.dll", "NtQueryInformationFile",
      [number](auto original, HANDLE file, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
               auto info_class) {
        const NTSTATUS status = original(file, io, buffer, length, info_class);
        if (info_class == FileInternalInformation) std::memcpy(buffer, &number, sizeof number);
        return status;
      });
}

void RemoveAll(Volume& volume, const std::wstring& folder = {}) {
  for (const std::wstring& name : volume.List(folder)) {
    const std::wstring path = folder.empty() ? name : folder + L'\\' + name;
    if (volume.State(path).attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveAll(volume, path);
    volume.Delete(path);
  }
}

}  // namespace

TEST_CASE("move: to another volume everything arrives, and nothing stays behind") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    TwoVolumes volumes{windows};
    auto& [pc, from, to, mover] = volumes;
    const std::wstring file = L"above\\tree\\inner\\file";
    const Secret content = from.PlantInFile(file, 70001);
    const Secret named = from.PlantInFile(file + L":named", 300);
    const Secret single = from.PlantInFile(L"above\\single", 10);
    from.MakeFolder(L"above\\tree\\hollow");
    from.SetAttributes(L"above\\tree\\hollow", FILE_ATTRIBUTE_HIDDEN);
    from.SetAttributes(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    for (const std::wstring& path : {file, std::wstring{L"above\\tree\\hollow"}}) {
      from.SetTimes(path, kSomeTime);
    }

    CHECK(mover.Move({from.NtPath(L"above\\tree\\"), from.NtPath(L"above\\single")},
                     to.NtPath(L"new\\")) == kOk);

    CHECK(to.ReadFromOutside(L"new\\tree\\inner\\file") == content.Content(70001));
    CHECK(to.ReadFile(L"new\\tree\\inner\\file:named") == named.Content(300));
    CHECK(to.ReadFile(L"new\\single") == single.Content(10));
    const FileState arrived = to.State(L"new\\tree\\inner\\file");
    CHECK(arrived.write_time == kSomeTime);
    CHECK((arrived.attributes & FILE_ATTRIBUTE_READONLY) != 0);
    const FileState hollow = to.State(L"new\\tree\\hollow");
    CHECK(hollow.creation_time == kSomeTime);
    CHECK((hollow.attributes & FILE_ATTRIBUTE_HIDDEN) != 0);

    CHECK(from.List(L"above").empty());
    CHECK_FALSE(from.ImageHolds(content));
    CHECK_FALSE(from.ImageHolds(named));
    for (const Heard& heard : mover.reports) {
      if (heard.bytes_done == 0) continue;
      CHECK(heard.pass_index == (heard.operation == Operation::kMove ? 1 : 2));
      CHECK(heard.pass_count == 2);
    }
    CHECK(from.IsConsistent());
    CHECK(to.IsConsistent());
  }
}

TEST_CASE("move: to another volume no form of a moved name stays at the source") {
  for (const Format format : {Format::kNtfs, Format::kFat16}) {
    CAPTURE(static_cast<int>(format));
    Machine pc;
    Volume& from = pc.AddVolume(format);
    Volume& to = pc.AddVolume(Format::kNtfs);
    const Secret folder;
    const Secret walked;
    const Secret listed;
    from.WriteFile(L"tree\\" + folder.FileName() + L"\\" + walked.FileName(), "content");
    from.WriteFile(listed.FileName(), "content");
    from.WriteFile(L"neighbour", "stays");
    for (const Secret* secret : {&folder, &walked, &listed}) REQUIRE(from.ListsName(*secret));
    Mover mover;

    CHECK(mover.Move({from.NtPath(L"tree\\"), from.NtPath(listed.FileName())},
                     to.NtPath(L"new\\")) == kOk);

    CHECK(to.ReadText(L"new\\tree\\" + folder.FileName() + L"\\" + walked.FileName()) == "content");
    // In UTF-16 and in 8 bits, as a long name and as a short one, live or deleted.
    for (const Secret* secret : {&folder, &walked, &listed}) {
      CHECK_FALSE(from.ImageHolds(*secret));
      CHECK_FALSE(from.ListsName(*secret));
    }
    CHECK(from.List() == std::vector<std::wstring>{L"neighbour"});
    CHECK(from.IsConsistent());
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a folder's named streams go with it, within a volume too") {
  for (Volume* target : {&to, &from}) {
    CAPTURE(target == &from);
    from.WriteFile(L"tree\\sub\\file", "content");
    const std::pair<std::wstring, Secret> streams[] = {{L"tree:named", {}},
                                                       {L"tree\\sub:named", {}}};
    std::vector<Range> old_clusters;
    for (const auto& [stream, secret] : streams) {
      from.WriteFile(stream, secret.Content(5000));
      std::ranges::copy(from.RangesOf(stream), std::back_inserter(old_clusters));
    }
    REQUIRE(old_clusters.size() >= 2);

    CHECK(mover.Move({from.NtPath(L"tree\\")}, target->NtPath(L"new\\")) == kOk);

    for (const auto& [stream, secret] : streams) {
      CHECK(target->ReadFile(L"new\\" + stream) == secret.Content(5000));
      for (const Range& range : old_clusters) CHECK_FALSE(from.ImageHolds(secret, range));
    }
    CHECK(target->ReadText(L"new\\tree\\sub\\file") == "content");
    CHECK_FALSE(from.Exists(L"tree"));
    CHECK(from.IsConsistent());
    CHECK(to.IsConsistent());
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a volume's root stays, and what its streams hold with it") {
  // Nothing of the root is copied but its entries, so nothing else of it may be wiped.
  const Secret side = from.PlantInFile(L":side", 5000);
  from.WriteFile(L"file", "moves");

  CHECK(mover.Move({from.NtPath()}, to.NtPath(L"new\\")) == kOk);

  CHECK(to.ReadText(L"new\\file") == "moves");
  CHECK(from.List().empty());
  CHECK(from.ReadFile(L":side") == side.Content(5000));
  CHECK(from.IsConsistent());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: of a file with other names, only the moved name goes") {
  const std::pair<std::wstring, std::wstring> moves[] = {{L"tree\\file", L"file"},
                                                         {L"tree\\", L"tree\\file"}};
  for (const auto& [listed, arrived] : moves) {
    CAPTURE(test::ToUtf8(listed));
    const Secret secret = from.PlantInFile(L"tree\\file");
    const Secret named = from.PlantInFile(L"tree\\file:named", 300);
    from.MakeHardLink(L"other", L"tree\\file");
    from.SetAttributes(L"other", FILE_ATTRIBUTE_READONLY);
    pc.record().Clear();
    mover.reports.clear();

    CHECK(mover.Move({from.NtPath(listed)}, to.NtPath()) == kOk);

    CHECK(to.ReadFile(arrived) == secret.Content(20000));
    CHECK(to.ReadFile(arrived + L":named") == named.Content(300));
    CHECK(from.ReadFile(L"other") == secret.Content(20000));
    CHECK(from.ReadFile(L"other:named") == named.Content(300));
    CHECK(from.State(L"other").attributes == FILE_ATTRIBUTE_READONLY);
    CHECK_FALSE(from.Exists(L"tree\\file"));
    for (const machine::Call& write : pc.record().Find({Op::kWrite})) {
      CHECK_FALSE(write.name.starts_with(from.name()));
    }
    CHECK(std::ranges::none_of(mover.reports, [](const Heard& heard) {
      return heard.operation == Operation::kWipeFile && heard.text.find(L"file") != heard.text.npos;
    }));
    CHECK(from.IsConsistent());
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a sparse file keeps its holes") {
  const Secret secret = from.PlantInSparseFile(L"sparse");
  const base::Bytes content = from.ReadFile(L"sparse");
  const FileState before = from.State(L"sparse");
  REQUIRE(before.allocation < before.length);
  // Another program writes into the new copy before it is made sparse: none of that may show
  // through its holes.
  const Secret written;
  pc.faults().Before(
      {.op = Op::kControl, .code = FSCTL_SET_SPARSE, .name = L"sparse"}, [&](const machine::Call&) {
        base::UniqueHandle other;
        REQUIRE(OpenFile(&other, to.NtPath(L"sparse"), FileAccess::kWrite) == STATUS_SUCCESS);
        const base::Bytes bytes = written.Content(before.length);
        REQUIRE(SyncWriteFile(other.get(), nullptr, bytes.data(), bytes.size(), 0) ==
                STATUS_SUCCESS);
        return STATUS_SUCCESS;
      });

  CHECK(mover.Move({from.NtPath(L"sparse")}, to.NtPath()) == kOk);

  CHECK(to.ReadFile(L"sparse") == content);
  const FileState arrived = to.State(L"sparse");
  CHECK((arrived.attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0);
  CHECK(arrived.allocation == before.allocation);
  CHECK_FALSE(from.ImageHolds(secret));
  CHECK(to.IsConsistent());
}

// Owned by the administrators, with an access list that lets nobody in.
base::Bytes LockedDescriptor() {
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
  header.Owner = sizeof header;
  header.Dacl = sizeof header + 16;
  const uint8_t administrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  const ACL nobody{ACL_REVISION, 0, sizeof(ACL), 0, 0};
  base::Bytes descriptor(sizeof header + sizeof administrators + sizeof nobody);
  std::memcpy(descriptor.data(), &header, sizeof header);
  std::memcpy(descriptor.data() + header.Owner, administrators, sizeof administrators);
  std::memcpy(descriptor.data() + header.Dacl, &nobody, sizeof nobody);
  return descriptor;
}

TEST_CASE_FIXTURE(TwoVolumes, "move: the security descriptor goes where it can be kept") {
  Volume& fat = pc.AddVolume(Format::kFat16);
  const base::Bytes locked = LockedDescriptor();
  for (Volume* target : {&to, &from, &fat}) {
    CAPTURE(target->Win32Path());
    from.WriteFile(L"tree\\file", "content");
    for (const wchar_t* object : {L"tree", L"tree\\file"}) from.SetSecurity(object, locked);

    CHECK(mover.Move({from.NtPath(L"tree\\")}, target->NtPath(L"new\\")) == kOk);

    CHECK(target->ReadText(L"new\\tree\\file") == "content");
    if (target != &fat) {
      CHECK(target->Security(L"new\\tree") == locked);
      CHECK(target->Security(L"new\\tree\\file") == locked);
    }
    CHECK_FALSE(from.Exists(L"tree"));
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: within a volume it renames, and replaces without asking") {
  from.WriteFile(L"tree\\file", "new");
  from.WriteFile(L"target\\tree\\file", "old");
  from.SetAttributes(L"target\\tree\\file", FILE_ATTRIBUTE_READONLY);

  CHECK(mover.Move({from.NtPath(L"tree\\")}, from.NtPath(L"target\\")) == kOk);

  CHECK(from.ReadText(L"target\\tree\\file") == "new");
  CHECK(from.List() == Listing{L"target"});
  CHECK(pc.record().Find({Op::kWrite}).empty());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a volume without streams receives the unnamed one") {
  Volume& fat = pc.AddVolume(Format::kFat16);
  from.WriteFile(L"file", "content");
  const Secret named = from.PlantInFile(L"file:named");

  CHECK(mover.Move({from.NtPath(L"file")}, fat.NtPath()) == kOk);

  CHECK(fat.ReadText(L"file") == "content");
  CHECK_FALSE(from.ImageHolds(named));
  CHECK(fat.IsConsistent());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: the old destination outlives every no, stop and failure") {
  from.WriteFile(L"tree\\file", "new");
  from.SetAttributes(L"tree\\file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  to.WriteFile(L"tree\\file", "old");
  const auto move = [&] { return mover.Move({from.NtPath(L"tree\\")}, to.NtPath()); };
  const std::vector order = {MoveQuestion::kDestinationExists, MoveQuestion::kSourceIsSystemFile,
                             MoveQuestion::kSourceIsReadOnly};

  for (size_t refused = 0; refused < order.size(); ++refused) {
    mover.questions.clear();
    mover.answer = [&](MoveQuestion asked) { return MoveAnswer{asked != order[refused]}; };
    CHECK(move() == kOk);
    CHECK(mover.questions == std::vector(order.begin(), order.begin() + refused + 1));
  }
  mover.answer = [](MoveQuestion) { return std::nullopt; };
  CHECK(move() == kStopped);
  mover.answer = nullptr;
  pc.faults().Fail({.op = Op::kOpen, .name = from.name() + L"\\tree\\file"});
  CHECK(move() == kFailed);

  CHECK(to.ReadText(L"tree\\file") == "old");
  CHECK(from.ReadText(L"tree\\file") == "new");
  pc.faults().Clear();
  CHECK(move() == kOk);
  CHECK(to.ReadText(L"tree\\file") == "new");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: an answer for all is not asked for again") {
  for (const wchar_t* file : {L"tree\\a", L"tree\\b", L"tree\\c"}) from.WriteFile(file, "new");
  for (const wchar_t* file : {L"tree\\a", L"tree\\c"}) to.WriteFile(file, "old");
  mover.answer = [](MoveQuestion) { return MoveAnswer{.proceed = false, .for_all = true}; };

  CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath()) == kOk);

  CHECK(mover.questions.size() == 1);
  CHECK(from.List(L"tree") == Listing{L"a", L"c"});
  CHECK(to.ReadText(L"tree\\c") == "old");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: onto itself or into itself, under any spelling") {
  from.WriteFile(L"tree\\inner\\file", "content");
  from.MakeFolder(L"tree\\hollow");
  to.MakeJunction(L"root", from.NtPath());
  to.MakeJunction(L"deep", from.NtPath(L"tree\\inner"));
  const Targets tree{from.NtPath(L"tree\\")};
  mover.answer = [](MoveQuestion) { return MoveAnswer{true}; };

  for (const std::wstring& root : {from.NtPath(), from.name() + L"\\", to.NtPath(L"root\\")}) {
    CAPTURE(root);
    CHECK(mover.Move(tree, root) == kOk);
    CHECK(mover.Move({from.NtPath(L"tree\\inner\\file")}, root + L"tree\\inner\\") == kOk);
    CHECK(mover.Move(tree, root + L"tree\\") == kFailed);
    CHECK(mover.Move(tree, root + L"tree\\inner\\new\\") == kFailed);
  }
  CHECK(mover.Move(tree, to.NtPath(L"deep\\")) == kFailed);

  CHECK(mover.questions.empty());
  CHECK(from.List(L"tree") == Listing{L"hollow", L"inner"});
  CHECK(from.List(L"tree\\inner") == Listing{L"file"});
  CHECK(from.ReadText(L"tree\\inner\\file") == "content");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: up by one level, no file replaces one that has yet to leave") {
  from.WriteFile(L"a\\a\\file", "outer");
  from.WriteFile(L"a\\a\\a\\file", "inner");

  CHECK(mover.Move({from.NtPath(L"a\\a\\")}, from.NtPath()) == kFailed);

  CHECK(mover.WasTold(STATUS_INVALID_PARAMETER));
  CHECK(from.ReadText(L"a\\file") == "outer");
  CHECK(from.ReadText(L"a\\a\\a\\file") == "inner");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: between shares it copies and wipes, whatever the redirector") {
  from.MakeFolder(L"target");
  for (const wchar_t* redirector : {L"\\Device\\LanmanRedirector", L"\\Device\\Mup",
                                    L"\\Device\\LANMANREDIRECTOR\\;Z:0000000000012345"}) {
    CAPTURE(std::wstring{redirector});
    const Secret secret = from.PlantInFile(L"file");
    const Hook shares = ServeAsShares(redirector);
    pc.record().Clear();

    CHECK(mover.Move({from.NtPath(L"file")}, from.NtPath(L"target\\")) == kOk);

    CHECK(from.ReadFile(L"target\\file") == secret.Content(20000));
    CHECK(pc.record().Passes(from.name() + L"\\file") == "00 flush");
    CHECK_FALSE(from.Exists(L"file"));
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a share without file numbers loses no file, and skips none") {
  const Hook shares = ServeAsShares(L"\\Device\\Mup");
  for (const int64_t number : {0, -1}) {
    CAPTURE(number);
    const Hook numbers = GiveAllFilesTheNumber(number);
    from.WriteFile(L"file", "new");
    from.WriteFile(L"target\\file", "old");

    CHECK(mover.Move({from.NtPath(L"file")}, from.name() + L"\\") == kFailed);
    CHECK(mover.Move({from.NtPath(L"file")}, from.NtPath(L"target\\")) == kOk);

    CHECK(from.ReadText(L"target\\file") == "new");
    CHECK_FALSE(from.Exists(L"file"));
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a link is renamed within its volume, and else stays") {
  from.WriteFile(L"target\\file", "content");
  from.MakeJunction(L"tree\\junction", from.NtPath(L"target"));
  from.MakeSymbolicLink(L"tree\\link", from.NtPath(L"target\\file"));
  const Targets tree{from.NtPath(L"tree\\")};

  CHECK(mover.Move(tree, to.NtPath()) == kFailed);
  CHECK(mover.WasTold(STATUS_NOT_SAME_DEVICE));
  CHECK(to.List(L"tree").empty());

  CHECK(mover.Move(tree, from.NtPath(L"near\\")) == kOk);
  CHECK(mover.Move({from.NtPath(L"near\\tree\\junction\\")}, from.NtPath(L"near\\")) == kOk);
  for (const wchar_t* link : {L"near\\junction", L"near\\tree\\link"}) {
    CHECK((from.State(link).attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  }
  CHECK(from.ReadText(L"target\\file") == "content");
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a folder replaced by a junction while it is listed") {
  Volume& other = pc.AddVolume(Format::kNtfs);
  const Secret secrets[] = {from.PlantInFile(L"tree\\sub\\a", 3000),
                            from.PlantInFile(L"tree\\sub\\b", 3000)};
  other.PlantInFile(L"target\\a", 3000);
  other.PlantInFile(L"target\\b", 3000);
  const uint64_t digest = other.Digest();
  bool swapped = false;
  // The junction leads to the third volume.
  pc.faults().Before({Op::kQueryDirectory}, [&](const machine::Call& call) {
    if (!test::NamesTreeSub(call) || mover.context.operation == Operation::kCountObjects ||
        std::exchange(swapped, true)) {
      return STATUS_SUCCESS;
    }
    test::SwapTreeSubForJunction(from, other.NtPath(L"target"));
    return STATUS_SUCCESS;
  });

  // The folder that was walked and emptied goes where it was moved; the link at its name was never
  // looked at and stays, and so does the named folder, which still holds it, as any source folder
  // that something new has been put into meanwhile.
  CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath()) == kOk);

  CHECK(swapped);
  CHECK(from.List() == std::vector<std::wstring>{L"tree"});
  CHECK(from.List(L"tree") == std::vector<std::wstring>{L"sub"});
  CHECK((from.State(L"tree\\sub").attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  CHECK(other.Digest() == digest);
  for (const wchar_t* name : {L"a", L"b"}) {
    CHECK(to.ReadFile(std::wstring{L"tree\\sub\\"} + name) ==
          secrets[name[0] - L'a'].Content(3000));
  }
  for (const Secret& secret : secrets) CHECK_FALSE(from.ImageHolds(secret));
  CHECK(from.IsConsistent());
  CHECK(to.IsConsistent());
}

TEST_CASE("move: whichever transfer fails, it is no success and a whole copy exists" *
          doctest::test_suite("sweeps")) {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    TwoVolumes volumes{windows};
    auto& [pc, from, to, mover] = volumes;
    for (const Op op : {Op::kRead, Op::kWrite, Op::kFlush}) {
      int nth = 1;
      for (;; ++nth) {
        CAPTURE(nth);
        const std::pair<std::wstring, base::Bytes> streams[] = {
            {L"file", Secret{}.Content(70000)},
            {L"file:first", Secret{}.Content(100)},
            {L"file:last", Secret{}.Content(100)}};
        for (const auto& [name, content] : streams) from.WriteFile(name, content);
        const auto is_whole_on = [&](Volume& volume) {
          return std::ranges::all_of(streams, [&](const auto& stream) {
            return volume.Exists(stream.first) && volume.ReadFile(stream.first) == stream.second;
          });
        };

        const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
        const Result result = mover.Move({from.NtPath(L"file")}, to.NtPath());
        pc.faults().Clear();

        CHECK((is_whole_on(from) || is_whole_on(to)));
        CHECK(result == (fault.hits() == 0 ? kOk : kFailed));
        if (fault.hits() == 0) break;
        CHECK(mover.context.last_status == STATUS_IO_DEVICE_ERROR);
      }
      CHECK(nth > 4);
    }
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: the source stays after a stop in the copy or the first wipe") {
  for (const uint32_t pass : {1, 2}) {
    CAPTURE(pass);
    const Secret secret = from.PlantInFile(L"file", 200000);
    mover.stop_at = [&](const Heard& heard) { return heard.pass_index == pass; };
    CHECK(mover.Move({from.NtPath(L"file")}, to.NtPath()) == kStopped);
    CHECK(from.Exists(L"file"));
    CHECK((pass == 1 ? from : to).ReadFile(L"file") == secret.Content(200000));
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a source whose streams change while it is copied stays") {
  struct Change {
    std::wstring listed;
    std::wstring stream;  // Is written while the file is copied.
  };
  const Change changes[] = {{L"file", L"file"},
                            {L"file", L"file:late"},
                            {L"tree\\", L"tree:late"},
                            {L"tree\\", L"tree\\file:late"}};
  for (const auto& [listed, stream] : changes) {
    CAPTURE(test::ToUtf8(stream));
    const std::wstring file = listed == L"file" ? L"file" : L"tree\\file";
    from.WriteFile(file, "first");
    const Secret late;
    pc.faults().Before({.op = Op::kWrite, .nth = 1}, [&](const machine::Call&) {
      from.WriteFile(stream, late.Content(100));
      return STATUS_SUCCESS;
    });

    CHECK(mover.Move({from.NtPath(listed)}, to.NtPath()) == kFailed);

    pc.faults().Clear();
    CHECK(from.ReadFile(stream) == late.Content(100));
    if (stream != file) CHECK((from.Exists(file) ? from : to).ReadText(file) == "first");
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

TEST_CASE("move: whichever other call fails, a success has moved it all" *
          doctest::test_suite("sweeps")) {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    CAPTURE(static_cast<int>(windows));
    for (const bool across : {true, false}) {
      CAPTURE(across);
      TwoVolumes volumes{windows};
      auto& [pc, from, to, mover] = volumes;
      for (const Op op : {Op::kOpen, Op::kControl, Op::kQueryInformation, Op::kSetInformation}) {
        CAPTURE(static_cast<int>(op));
        for (int nth = 1;; ++nth) {
          CAPTURE(nth);
          const base::Bytes content = Secret{}.Content(70000);
          const base::Bytes named = Secret{}.Content(100);
          from.WriteFile(L"folder\\file", content);
          from.WriteFile(L"folder\\file:named", named);
          from.WriteFile(L"folder:named", named);
          Volume& target = across ? to : from;
          const std::wstring destination = across ? L"" : L"moved\\";
          if (!across) from.WriteFile(L"moved\\.keep", "");
          const auto is_whole_on = [&](Volume& volume, const std::wstring& folder) {
            const std::wstring file = folder + L"folder\\file";
            const std::wstring stream = folder + L"folder:named";
            return volume.Exists(file) && volume.ReadFile(file) == content &&
                   volume.Exists(file + L":named") && volume.ReadFile(file + L":named") == named &&
                   volume.Exists(stream) && volume.ReadFile(stream) == named;
          };

          const Fault& fault = pc.faults().Fail({.op = op, .nth = nth});
          const Result result = mover.Move({from.NtPath(L"folder\\")}, target.NtPath(destination));
          pc.faults().Clear();

          CHECK((is_whole_on(from, L"") || is_whole_on(target, destination)));
          if (result == kOk) {
            CHECK(is_whole_on(target, destination));
            CHECK_FALSE(from.Exists(L"folder"));
          } else {
            CHECK(mover.context.last_status != STATUS_SUCCESS);
          }
          CHECK(from.IsConsistent());
          for (Volume* volume : {&from, &to}) RemoveAll(*volume);
          if (fault.hits() == 0) {
            CHECK(result == kOk);
            break;
          }
        }
      }
    }
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: what is put at the destination's name is not written into") {
  enum class Planted { kSymbolicLink, kHardLink, kFile };
  for (const Planted planted : {Planted::kSymbolicLink, Planted::kHardLink, Planted::kFile}) {
    CAPTURE(static_cast<int>(planted));
    // A sparse source, whose copy has holes through which an old content would show.
    from.PlantInSparseFile(L"tree\\file");
    const base::Bytes moved = from.ReadFile(L"tree\\file");
    const Secret victim = to.PlantInFile(L"victim", 100000);
    to.WriteFile(L"tree\\file", "old");
    mover.answer = [](MoveQuestion) { return MoveAnswer{true}; };
    // Another user puts something in the old destination's place just before the copy is opened.
    bool done = false;
    std::optional<Secret> put_there;
    pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
      if (!call.name.ends_with(to.name() + L"\\tree\\file") || !(call.code & FILE_WRITE_THROUGH) ||
          std::exchange(done, true)) {
        return STATUS_SUCCESS;
      }
      if (to.Exists(L"tree\\file")) to.Delete(L"tree\\file");
      if (planted == Planted::kSymbolicLink) {
        to.MakeSymbolicLink(L"tree\\file", to.NtPath(L"victim"));
      } else if (planted == Planted::kHardLink) {
        to.MakeHardLink(L"tree\\file", L"victim");
      } else {
        put_there = to.PlantInFile(L"tree\\file", 100000);
      }
      return STATUS_SUCCESS;
    });

    CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath()) == kFailed);

    CHECK(done);
    CHECK(to.ReadFile(L"victim") == victim.Content(100000));
    if (put_there) CHECK(to.ReadFile(L"tree\\file") == put_there->Content(100000));
    CHECK(from.ReadFile(L"tree\\file") == moved);
    CHECK(to.IsConsistent());
    pc.faults().Clear();
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a link at a destination folder's name is not entered") {
  const std::pair<const wchar_t*, bool> links[] = {
      {L"to\\tree", false}, {L"to\\tree", true}, {L"to\\tree\\inner", false}};
  for (const auto& [name, symbolic] : links) {
    CAPTURE(test::ToUtf8(name));
    CAPTURE(symbolic);
    from.WriteFile(L"tree\\inner\\file", "moved");
    to.WriteFile(L"protected\\file", "protected");
    to.WriteFile(L"protected\\inner\\file", "protected");
    const std::wstring link = name;
    to.MakeFolder(link.substr(0, link.rfind(L'\\')));
    if (symbolic) {
      to.MakeSymbolicLink(name, to.NtPath(L"protected"), /*folder=*/true);
    } else {
      to.MakeJunction(name, to.NtPath(L"protected"));
    }
    mover.reports.clear();

    CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath(L"to\\")) == kFailed);

    CHECK(mover.WasTold(STATUS_REPARSE_POINT_NOT_RESOLVED));
    CHECK(to.List(L"protected") == Listing{L"file", L"inner"});
    CHECK(to.ReadText(L"protected\\file") == "protected");
    CHECK(to.ReadText(L"protected\\inner\\file") == "protected");
    CHECK(from.ReadText(L"tree\\inner\\file") == "moved");
    CHECK((to.State(name).attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    CHECK(to.IsConsistent());
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a descriptor that the copy does not take keeps the source") {
  const base::Bytes locked = LockedDescriptor();
  const Hook refusing = Intercept<decltype(NtSetSecurityObject)>(
      L"ntdll.dll", "NtSetSecurityObject", [&](auto original, HANDLE object, auto... rest) {
        const std::shared_ptr<File> file = FileOf(object);
        if (file && file->Name().starts_with(to.name())) return STATUS_ACCESS_DENIED;
        return original(object, rest...);
      });
  for (const wchar_t* guarded : {L"tree\\file", L"tree"}) {
    CAPTURE(test::ToUtf8(guarded));
    const Secret secret = from.PlantInFile(L"tree\\file");
    from.SetSecurity(guarded, locked);

    CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath()) == kFailed);

    CHECK(mover.WasTold(STATUS_ACCESS_DENIED));
    CHECK(from.ReadFile(L"tree\\file") == secret.Content(20000));
    CHECK(from.Security(guarded) == locked);
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a file put at the source's name is neither copied nor wiped") {
  const Secret moved = from.PlantInFile(L"tree\\file");
  const Secret precious = from.PlantInFile(L"keep\\precious", 30000);
  // Once the source has been looked at, another user moves it aside and puts another name of a
  // file that they may only read in its place.
  bool swapped = false;
  pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
    if (!call.name.ends_with(to.name() + L"\\tree\\file") || std::exchange(swapped, true)) {
      return STATUS_SUCCESS;
    }
    test::MoveAside(from, L"tree\\file", L"tree\\aside", kFileOptions);
    from.MakeHardLink(L"tree\\file", L"keep\\precious");
    return STATUS_SUCCESS;
  });

  CHECK(mover.Move({from.NtPath(L"tree\\")}, to.NtPath()) == kFailed);

  CHECK(swapped);
  CHECK(to.ReadFile(L"tree\\file") == moved.Content(20000));
  CHECK(from.ReadFile(L"keep\\precious") == precious.Content(30000));
  CHECK(from.ReadFile(L"tree\\file") == precious.Content(30000));
  CHECK(from.ReadFile(L"tree\\aside") == moved.Content(20000));
  CHECK(from.IsConsistent());
}

TEST_CASE_FIXTURE(TwoVolumes, "move: a destination folder swapped for a junction is not entered") {
  for (Volume* target : {&to, &from}) {
    CAPTURE(target->Win32Path());
    from.WriteFile(L"tree\\file", "moved");
    target->WriteFile(L"to\\tree\\file", "old");
    target->WriteFile(L"protected\\file", "protected");
    // Once the counterpart of "tree" has been made, just as its file is to be moved, another user
    // puts a junction in its place.
    bool swapped = false;
    pc.faults().Before({Op::kOpen}, [&](const machine::Call& call) {
      if (!call.name.ends_with(from.name() + L"\\tree\\file") ||
          mover.context.operation != Operation::kMove || std::exchange(swapped, true)) {
        return STATUS_SUCCESS;
      }
      test::MoveAside(*target, L"to\\tree", L"to\\aside", kFolderOptions);
      target->MakeJunction(L"to\\tree", target->NtPath(L"protected"));
      return STATUS_SUCCESS;
    });

    CHECK(mover.Move({from.NtPath(L"tree\\")}, target->NtPath(L"to\\")) == kFailed);

    CHECK(swapped);
    CHECK(mover.WasTold(STATUS_REPARSE_POINT_NOT_RESOLVED));
    CHECK(target->ReadText(L"protected\\file") == "protected");
    CHECK(from.ReadText(L"tree\\file") == "moved");
    pc.faults().Clear();
    for (Volume* volume : {&from, &to}) RemoveAll(*volume);
  }
}

// The same change, staged before each later open of the source's name than the first, which looks
// at it: after the copy the name is opened again to count its names, and the erase opens it too.
TEST_CASE("move: a file put at the source's name at any open is neither copied nor wiped") {
  for (int nth = 2;; ++nth) {
    CAPTURE(nth);
    TwoVolumes volumes;
    Volume& from = volumes.from;
    Volume& to = volumes.to;
    const Secret moved = from.PlantInFile(L"tree\\file");
    const Secret precious = from.PlantInFile(L"keep\\precious", 30000);
    int opens = 0;
    bool swapped = false;
    volumes.pc.faults().Before(
        {.op = Op::kOpen, .name = L"\\tree\\file"}, [&](const machine::Call& call) {
          if (!call.name.starts_with(from.name() + L"\\") || swapped || ++opens != nth) {
            return STATUS_SUCCESS;
          }
          swapped = true;
          test::MoveAside(from, L"tree\\file", L"tree\\aside", kFileOptions);
          from.MakeHardLink(L"tree\\file", L"keep\\precious");
          return STATUS_SUCCESS;
        });

    const Result result = volumes.mover.Move({from.NtPath(L"tree\\")}, to.NtPath());

    volumes.pc.faults().Clear();
    if (!swapped) break;
    CHECK(from.ReadFile(L"keep\\precious") == precious.Content(30000));
    // What was looked at and copied is the moved file, and a success leaves nothing of it behind.
    if (to.Exists(L"tree\\file")) CHECK(to.ReadFile(L"tree\\file") == moved.Content(20000));
    if (result == kOk) CHECK_FALSE(from.ImageHolds(moved));
    if (result != kOk) CHECK(from.ReadFile(L"tree\\aside") == moved.Content(20000));
    CHECK(from.IsConsistent());
  }
}
