#include <map>

#include "tests/dll/fault_sweep.h"
#include "tests/dll/races.h"
#include "tests/dll/scratch.h"
#include "tests/machine/machine.h"
#include "tests/machine/recycle_bins.h"

#include <sddl.h>
#include <shellapi.h>

using namespace machine;

namespace {

using Host = test::JobHost<FileWipingStatus>;
using Texts = std::vector<std::wstring>;

const std::wstring kOtherUser = L"S-1-5-21-1-2-3-1001";

std::wstring ThisUser() {
  base::UniqueHandle token;
  TOKEN_USER user[16];
  DWORD size = 0;
  base::UniqueLocal<wchar_t> text;
  REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  REQUIRE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size));
  REQUIRE(ConvertSidToStringSidW(user->User.Sid, text.put()));
  return text.get();
}

struct Desktop {
  std::wstring Bin(const std::wstring& user) const { return bins_folder + L"\\" + user; }
  int Erase(const wchar_t* sid) { return ProcessTrash(sid, KVQX_METHOD_ZEROS, 0, Host::Callback); }

  Machine pc;
  RecycleBins& shell = pc.Equipment<RecycleBins>();
  Volume& ntfs = pc.AddVolume(Format::kNtfs);
  const std::wstring bins_folder =
      pc.version().AtLeast(Windows::kVista) ? L"$RECYCLE.BIN" : L"RECYCLER";
  Host host;
};

}  // namespace

TEST_CASE_FIXTURE(Desktop, "trash: the user's bins on fixed drives are wiped, and no others") {
  Volume& fat = pc.AddVolume(Format::kFat16);
  Volume& stick = pc.AddDisk({.partitions = {{.format = Format::kFat16}},
                              .characteristics = FILE_REMOVABLE_MEDIA})
                      .volume(0);
  pc.AddVolume(Format::kRaw);
  const std::wstring bin = Bin(ThisUser());
  const std::wstring deep = bin + L"\\" + std::wstring(250, L'a') + L"\\dot.\\file";
  const Secret on_ntfs = ntfs.PlantInFile(deep);
  const Secret on_fat = fat.PlantInFile(L"RECYCLED\\De1.txt");
  const Secret of_other = ntfs.PlantInFile(Bin(kOtherUser) + L"\\file");
  ntfs.WriteFile(bin + L"\\Desktop.ini", "stays");
  fat.WriteFile(L"RECYCLED\\INFO2", "stays");
  stick.WriteFile(L"RECYCLED\\De1.txt", "stays");
  REQUIRE((ntfs.ImageHolds(on_ntfs) && fat.ImageHolds(on_fat)));

  CHECK(Erase(nullptr) == 1);

  CHECK(host.Where(&Host::Report::error).empty());
  CHECK_FALSE(ntfs.ImageHolds(on_ntfs));
  CHECK_FALSE(fat.ImageHolds(on_fat));
  CHECK(ntfs.List(bin) == Texts{L"Desktop.ini"});
  CHECK(fat.List(L"RECYCLED") == Texts{L"INFO2"});
  CHECK(stick.Exists(L"RECYCLED\\De1.txt"));
  constexpr DWORD kSilently = SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND;
  CHECK(shell.emptyings == std::vector{kSilently});

  REQUIRE(ntfs.ImageHolds(of_other));
  CHECK(Erase(kOtherUser.c_str()) == 1);
  CHECK_FALSE(ntfs.ImageHolds(of_other));
  CHECK(ntfs.IsConsistent());
  CHECK(fat.IsConsistent());
}

TEST_CASE("trash as XP") { CHECK(PassesAs(Windows::kXp, L"trash: the user's bins*")); }

TEST_CASE_FIXTURE(Desktop, "trash: nothing leads out of a bin") {
  ntfs.WriteFile(L"documents\\letter", "stays");
  ntfs.WriteFile(L"documents\\" + kOtherUser + L"\\letter", "stays");
  const std::wstring documents = ntfs.NtPath(L"documents");

  SUBCASE("a text that is no SID") {
    ntfs.MakeFolder(Bin(kOtherUser));
    for (const wchar_t* sid : {L"..\\documents", L"S-1-5-21-1-2-3-1001\\..\\..\\documents", L".",
                               L"S-1-", L"S-1-5--1", L"S-1-5-", L"S-1-5-4294967296", L"S-1-5-*"}) {
      CHECK_MESSAGE(Erase(sid) == 0, std::wstring{sid});
    }
    CHECK(host.reports.empty());
  }
  SUBCASE("a junction in the bin") {
    ntfs.MakeJunction(Bin(kOtherUser) + L"\\junction", documents);
    CHECK(Erase(kOtherUser.c_str()) == 1);
    CHECK(ntfs.List(Bin(kOtherUser)).empty());
  }
  SUBCASE("a bin that is a junction") {
    ntfs.MakeJunction(Bin(kOtherUser), documents);
    CHECK(Erase(kOtherUser.c_str()) == 1);
  }
  SUBCASE("a folder of bins that is a junction") {
    ntfs.MakeJunction(bins_folder, documents);
    CHECK(Erase(kOtherUser.c_str()) == 1);
  }
  SUBCASE("a name with a separator") {
    ntfs.WriteFile(Bin(kOtherUser) + L"\\desktop.ini#x", "content");
    const Hook foreign_name = Intercept<decltype(NtQueryDirectoryFile)>(
        L"ntdll.dll", "NtQueryDirectoryFile",
        [](auto original, HANDLE folder, HANDLE event, PIO_APC_ROUTINE routine, void* context,
           IO_STATUS_BLOCK* io, void* buffer, ULONG length, FILE_INFORMATION_CLASS kind,
           auto... rest) {
          const NTSTATUS status =
              original(folder, event, routine, context, io, buffer, length, kind, rest...);
          for (auto* found = static_cast<FILE_DIRECTORY_INFORMATION*>(buffer);
               NT_SUCCESS(status) && kind == FileDirectoryInformation;
               found = reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(
                   reinterpret_cast<uint8_t*>(found) + found->NextEntryOffset)) {
            std::replace(found->FileName, found->FileName + found->FileNameLength / 2, L'#', L'|');
            if (found->NextEntryOffset == 0) break;
          }
          return status;
        });
    ntfs.WriteFile(Bin(kOtherUser) + L"\\desktop.ini", "stays");
    CHECK(Erase(kOtherUser.c_str()) == 1);
    CHECK(ntfs.Exists(Bin(kOtherUser) + L"\\desktop.ini"));
    CHECK(host.Where(&Host::Report::error).size() == 1);
  }
  CHECK(ntfs.ReadText(L"documents\\letter") == "stays");
  CHECK(ntfs.ReadText(L"documents\\" + kOtherUser + L"\\letter") == "stays");
}

TEST_CASE_FIXTURE(Desktop, "trash: the shell empties only what is known to be empty") {
  const std::wstring file = Bin(ThisUser()) + L"\\file";
  ntfs.WriteFile(file, "content");
  bool analyze_only = false;
  base::UniqueHandle in_use;
  SUBCASE("an analysis") { analyze_only = true; }
  SUBCASE("a bin with items") { shell.item_counts[ntfs.letter()] = 1; }
  SUBCASE("a failed query") { shell.item_counts[ntfs.letter()] = -1; }
  SUBCASE("a stop at the start") { host.StopAt(&Host::Report::notification); }
  SUBCASE("a stop at a file") { host.StopAt(&Host::Report::object_starting); }
  SUBCASE("a file that stays") {
    in_use = test::Open(ntfs.Win32Path(file), GENERIC_READ, 0, OPEN_EXISTING);
  }
  CHECK(ProcessTrash(L"", KVQX_METHOD_ZEROS, analyze_only, Host::Callback) == 1);
  CHECK(shell.emptyings.empty());
}

TEST_CASE_FIXTURE(Desktop, "trash: in a race with a 0 at any moment, nothing goes unwiped") {
  const std::wstring bin = Bin(ThisUser());
  RunRaces(host, 8, [&](const test::Race& race) {
    const test::JobSettings settings{race.threads, race.kHeadStart, race.kUpdateInterval};
    std::map<std::wstring, Secret> secrets;
    for (const wchar_t* name : {L"\\a", L"\\b", L"\\folder\\c", L"\\folder\\d"}) {
      secrets.emplace(bin + name, ntfs.PlantInFile(bin + name, 8192));
    }
    shell.emptyings.clear();
    REQUIRE(Erase(nullptr) == 1);

    for (const auto& [file, secret] : secrets) {
      CAPTURE(file);
      const auto says_erased = [path = ntfs.NtPath(file)](const Host::Report& report) {
        return report.object_finished && !report.error && report.path == path;
      };
      CHECK(host.Where(says_erased).empty() == ntfs.Exists(file));
      CHECK((ntfs.Exists(file) || !ntfs.ImageHolds(secret)));
    }
    CHECK((shell.emptyings.empty() ? race.stopped(host) : ntfs.List(bin).empty()));
  });
  CHECK(ntfs.IsConsistent());
}

TEST_CASE_FIXTURE(Desktop, "trash: whichever call fails, what stays in a bin is reported" *
                               doctest::test_suite("sweeps")) {
  const test::JobSettings settings{2, 0, 1};
  int round = 0;
  const int struck = test::SweepFaults(pc, [&](const test::Arm& arm) {
    const std::wstring user = kOtherUser + std::to_wstring(++round);
    const std::wstring bin = Bin(user);
    std::map<std::wstring, Secret> secrets;
    for (const wchar_t* name : {L"\\a", L"\\folder\\b", L"\\folder\\c"}) {
      secrets.emplace(bin + name, ntfs.PlantInFile(bin + name, 4096));
    }
    ntfs.WriteFile(bin + L"\\desktop.ini", "stays");
    shell.emptyings.clear();
    host.reports.clear();
    arm();

    // 0 when a drive could not be read, and its bin not listed.
    const int result = Erase(user.c_str());

    bool all_gone = true;
    for (const auto& [file, secret] : secrets) {
      CAPTURE(test::ToUtf8(file));
      const auto says_erased = [path = ntfs.NtPath(file)](const Host::Report& report) {
        return report.object_finished && !report.error && report.path == path;
      };
      // The file itself, or a folder around it that could not be emptied.
      const auto tells_of = [path = ntfs.NtPath(file)](const Host::Report& report) {
        return report.error && !report.path.empty() && path.starts_with(report.path);
      };
      if (ntfs.Exists(file)) {
        all_gone = false;
        CHECK(host.Where(says_erased).empty());
        CHECK((result == 0 || !host.Where(tells_of).empty()));
      } else {
        CHECK_FALSE(ntfs.ImageHolds(secret));
      }
    }
    CHECK(ntfs.ReadText(bin + L"\\desktop.ini") == "stays");
    CHECK((result == 1 || !all_gone));
    if (!all_gone) CHECK(shell.emptyings.empty());
  });
  CHECK(struck > 10);
  CHECK(ntfs.IsConsistent());
}

TEST_CASE_FIXTURE(Desktop, "trash: a bin's folder swapped for a junction leads nowhere else") {
  const std::wstring bin = Bin(ThisUser());
  const Secret secret = ntfs.PlantInFile(bin + L"\\sub\\victim.txt");
  ntfs.WriteFile(L"keep\\victim.txt", "stays");
  // Another program swaps the bin's folder for a junction once the bin has been read.
  bool swapped = false;
  host.answer = [&](const Host::Report&) {
    if (!std::exchange(swapped, true) && MoveFileW(ntfs.Win32Path(bin + L"\\sub").c_str(),
                                                   ntfs.Win32Path(bin + L"\\zmoved").c_str())) {
      ntfs.MakeJunction(bin + L"\\sub", ntfs.NtPath(L"keep"));
    }
    return true;
  };

  CHECK(Erase(nullptr) == 1);

  // The folder that was read goes where it was moved; the junction was never read, and stays.
  CHECK_FALSE(ntfs.Exists(bin + L"\\zmoved"));
  CHECK((ntfs.State(bin + L"\\sub").attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  CHECK(ntfs.ReadText(L"keep\\victim.txt") == "stays");
  CHECK(ntfs.List(L"keep") == Texts{L"victim.txt"});
  CHECK_FALSE(ntfs.ImageHolds(secret));
  CHECK(ntfs.IsConsistent());
}
