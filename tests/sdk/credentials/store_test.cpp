/*
 * Exercises a password store for network shares from both ends: editing, saving and loading its
 * encrypted file, and logging a thread on to a share that refused an open. Fixture gives a case a
 * simulated machine and a fresh process-wide store. A typical case adds records, saves them, which
 * also leaves the path and the keyword in the settings, and then reloads with Initialize or opens
 * a file through CNativeFileSystem. Others pass the store by and feed hand-made or damaged bytes
 * straight to DecodeFile.
 */
#include <optional>
#include <random>
#include <set>

#include "base/arithmetic.h"
#include "base/event.h"
#include "base/thread.h"
#include "sdk/credentials/compression.h"
#include "sdk/credentials/credential_format.h"
#include "sdk/credentials/encryption.h"
#include "sdk/credentials/pwd_mgr.h"
#include "sdk/credentials/store_errors.h"
#include "sdk/foundation/templates.h"
#include "sdk/storage/native/native_file_system.h"
#include "sdk/storage/native/registry_access.h"
#include "tests/machine/share.h"
#include "tests/sdk/storage/native/listener.h"
#include "tests/support/process.h"
#include "tests/support/test.h"

namespace {

using compression::kDecompressionFailed;
using machine::Account;
using pwdmgr::CPwdMgr;
using pwdmgr::CPwdRecord;
using pwdmgr::CUString;
using pwdmgr::StoreError;
using Lines = test::Listener::Lines;

constexpr int32_t kLogOnFailed = 5509;
constexpr int32_t kNoCredentials = 5510;
constexpr wchar_t kKeyword[] = L"Schlüsselwort";
constexpr wchar_t kBaseKey[] = L"SOFTWARE\\Store";

CPwdRecord Record(const wchar_t* path, const wchar_t* user) {
  CPwdRecord record;
  record.SetPath(path);
  record.SetUser(user);
  return record;
}

// A machine with a settings key, and a store that is new.
struct Fixture {
  // The store is a singleton that would carry its records from one case into the next, so it is
  // destroyed first. The machine already exists by then, since members are built before the
  // constructor's body runs, and the value lands in its registry.
  Fixture() {
    basement::Singleton<CPwdMgr>::Destroy();
    SetEnvironmentVariableW(L"ProcessRegistryBaseKey", kBaseKey);
    machine::SetMachineValue(kBaseKey, L"Other", L"value");
  }

  static CPwdMgr& store() { return CPwdMgr::Instance(); }

  // Hands back the record that AddRecord worked on, so that later calls can find the entry by it.
  // The password is not part of the record; GetPassword fetches it.
  static CPwdRecord Add(const wchar_t* path, const wchar_t* user, const wchar_t* password) {
    CPwdRecord record = Record(path, user);
    REQUIRE(store().AddRecord(&record, password) == STATUS_SUCCESS);
    return record;
  }

  // The order of these members matters: the volume comes from the machine, and the path from the
  // volume.
  machine::Machine pc;
  machine::Volume& volume = pc.AddVolume({.format = machine::Format::kNtfs}, 4096);
  const std::wstring file = volume.Win32Path(L"store.pwd");
};

NTSTATUS OpenForReading(windows_system::CNativeFileSystem& file, const wchar_t* path) {
  // NT demands SYNCHRONIZE in the access mask for a synchronous open. Sharing is for reading only.
  return file.Open(path, GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ, FILE_SYNCHRONOUS_IO_NONALERT);
}

// A file of one block, made without the store's own writer.
base::Bytes HandMadeFile(base::Bytes data, uint32_t items_length) {
  encryption::CAESCFB256 cipher;
  cipher.SetPassword(kKeyword);
  uint32_t length = data.size();
  REQUIRE(cipher.Encrypt(data.data(), length, 0x100000001, data.data(), &length) ==
          encryption::kOk);
  base::Bytes file;
  base::Append(file, test::AsBytes("K&V PWDFILE     "));
  // Both stored lengths are 8 more than what they count: kCompressedItems has 32 bytes that unpack
  // to 62, so 40 and 70 are written. The sum wraps in 32 bits, so an items_length of -4 is stored
  // as 4.
  base::Append(file, base::BytesOf(length + 8));
  base::Append(file, base::BytesOf(items_length + 8));
  base::Append(file, data);
  // The closing digest is taken from the keyword, not from the data, so a file with damaged items
  // still ends as one of that keyword does.
  base::Append(file, base::Md5::Of(encryption::BytesOfText(kKeyword)));
  return file;
}

// LZNT1 for the password "p", the user "u" and a path of 20 times "a".
const base::Bytes kCompressedItems = {0x1D, 0xB0,  // a compressed chunk of 30 bytes
                                      0x00, 3,    0,   2,  0, 0, 0, 'p', 0,  // eight literals each
                                      0x00, 2,    0,   2,  0, 0, 0, 'u', 0,  //
                                      0x00, 1,    0,   40, 0, 0, 0, 'a', 0,  //
                                      0x01, 0x23, 0x08};                     // 38 bytes from 2 back
// An item is a two-byte kind, a four-byte length and its text: 6 + 2 for the password, 6 + 2 for
// the user and 6 + 40 for the path make 62. The chunk yields the same: 24 literals and 38 copied
// bytes.
constexpr uint32_t kItemsLength = 62;

}  // namespace

TEST_CASE("a record serves its own share and no other") {
  const struct {
    const wchar_t* record;
    const wchar_t* target;
    bool serves;
  } cases[] = {
      {LR"(\server\share)", LR"(\??\UNC\Server\Share\dir\file)", true},
      {LR"(server\share\)", LR"(\\SERVER\share\file)", true},
      {LR"(\\server\share)", LR"(\\server\share)", true},
      {LR"(server)", LR"(\\?\UNC\server\share)", true},
      {LR"(\\server\share)", LR"("\\server\share\a file")", true},
      {LR"(\server\share)", LR"(\Device\LanmanRedirector\server\share\file)", true},
      {LR"(\\server\share)", LR"(\??\UNC\server\share\file)", false},
      {LR"(\server\share)", LR"(\\server\share2\file)", false},
      {LR"(server\share)", LR"(\\evilserver\share\file)", false},
      {LR"(\server\share)", LR"(\\evil\server\share\file)", false},
      {LR"(\server\share)", LR"(C:\server\share\file)", false},
      {LR"(\)", LR"(\\server\share)", false},
      // What is opened is the path as the system folds it.
      {LR"(\trusted\share)", LR"(\\.\UNC\trusted\share\..\..\evil\share\file)", false},
      {LR"(\evil\share)", LR"(\\.\UNC\trusted\share\..\..\evil\share\file)", false},
      {LR"(\server\share)", LR"(\\.\UNC\server\share\dir\..\file)", true},
      {LR"(\server\share)", LR"(\server\share\file)", false},
  };
  for (const auto& [record, target, serves] : cases) {
    CHECK_MESSAGE(Record(record, L"user").Serves(target) == serves, std::wstring{record}, " for ",
                  std::wstring{target});
  }
}

TEST_CASE_FIXTURE(Fixture, "edits keep each password with its record") {
  const CPwdRecord first = Add(L"a\\a", L"alice", L"1");
  CPwdRecord second = Add(L"b\\b", L"bob", L"2");
  REQUIRE(store().RemoveRecord(first) == STATUS_SUCCESS);
  const CPwdRecord third = Add(L"c\\c", L"carol", L"3");
  // Removing the first record and adding a third must not shift the passwords. The stale copy of
  // the first has to find nothing, rather than the password of a record that came later.
  CHECK(std::wstring{store().GetPassword(second)} == L"2");
  CHECK(std::wstring{store().GetPassword(third)} == L"3");
  CHECK(store().GetPassword(first) == nullptr);
  CHECK(store().GetLastErrorCode() == StoreError::kNoSuchEntry);
  CHECK(store().ReplaceRecord(first) == STATUS_UNSUCCESSFUL);

  second.SetText(L"Note");
  // An empty password is refused, and the refusal must not spoil the replacement that follows.
  CHECK(store().ReplaceRecordAndPassword(second, L"") == STATUS_INVALID_PARAMETER);
  CHECK(store().ReplaceRecordAndPassword(second, L"new") == STATUS_SUCCESS);
  CPwdMgr::Records found;
  REQUIRE(store().FindByText(L"NOTE", &found) == STATUS_SUCCESS);
  REQUIRE(found.size() == 1);
  CHECK(std::wstring{store().GetPassword(found.front())} == L"new");
  // The field has to match as a whole, as "b" finds neither "bob" nor "b\b". Finding nothing is a
  // success here and empties the list left by the search before, whereas FindByPath reports it as
  // a failure.
  CHECK(store().FindByField(L"b", &found) == STATUS_SUCCESS);
  CHECK(found.empty());
  CHECK(store().FindByPath(L"\\\\d\\d", &found) == STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_CASE_FIXTURE(Fixture, "a saved store loads again, and only the loaded file is replaced") {
  // The store holds nothing yet, so there is nothing to save.
  CHECK(store().Save(file, kKeyword) == basement::SdkStatus::kNotOpen);
  CPwdRecord record = Record(L"server\\share", L"alice");
  record.SetText(L"note");
  record.strings = {L"one", L"two"};
  REQUIRE(store().AddRecord(&record, L"Passwort") == STATUS_SUCCESS);
  Add(L"other\\share", L"bob", L"second");
  SUBCASE("without a public key") {}
  SUBCASE("with a public key") {
    // Leaves a keyword and a public key in the settings beforehand. Save must then replace the old
    // keyword in a way that can be read back with that public key, or Initialize could not open
    // the file.
    REQUIRE(store().WriteKeyword(L"old", L"public") == STATUS_SUCCESS);
  }

  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  const base::Bytes saved = volume.ReadFile(L"store.pwd");
  CHECK(std::ranges::search(saved, encryption::BytesOfText(L"Passwort")).empty());
  // Having written the file is not enough to replace it: without a load in between, the same Save
  // collides and leaves the bytes as they were.
  CHECK(store().Save(file, kKeyword) == STATUS_OBJECT_NAME_COLLISION);
  CHECK(volume.ReadFile(L"store.pwd") == saved);
  CHECK(store().CheckKeyword(kKeyword) == STATUS_SUCCESS);
  CHECK(store().Load(file, L"wrong") == STATUS_INVALID_PARAMETER);
  CHECK(store().GetLastErrorCode() == StoreError::kWrongKeyword);

  // Loads the file by the path and keyword that Save put into the settings. From here on the file
  // counts as loaded, which is what lets the Save below replace it.
  REQUIRE(store().Initialize(false) == STATUS_SUCCESS);
  CPwdMgr::Records found;
  REQUIRE(store().FindByPath(L"\\\\server\\share", &found) == STATUS_SUCCESS);
  CHECK(found.front().text == L"note");
  CHECK(found.front().strings == record.strings);
  CHECK(std::wstring{store().GetPassword(found.front())} == L"Passwort");

  REQUIRE(store().RemoveRecord(found.front()) == STATUS_SUCCESS);
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  REQUIRE(store().Initialize(false) == STATUS_SUCCESS);
  REQUIRE(store().GetRecords(&found) == STATUS_SUCCESS);
  REQUIRE(found.size() == 1);
  CHECK(found.front().user == L"bob");
}

TEST_CASE_FIXTURE(Fixture, "a file that another writer changed after the load is not saved over") {
  Add(L"server\\share", L"alice", L"first");
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  REQUIRE(store().Initialize(false) == STATUS_SUCCESS);
  // Replaces the file once, so that what the last Initialize loaded is the second version and not
  // the first. The comparison has to follow the latest load.
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  REQUIRE(store().Initialize(false) == STATUS_SUCCESS);

  // Another process saves a store of its own to the same file.
  base::Bytes theirs;
  pwdmgr::Credentials other;
  (other.records[1] = Record(L"server\\share", L"mallory")).index = 1;
  // Records and passwords are two maps joined by the same index, which the record carries as well.
  other.passwords[1] = L"theirs";
  REQUIRE(EncodeFile(other, kKeyword, &theirs) == STATUS_SUCCESS);
  volume.WriteFile(L"store.pwd", theirs);

  CHECK(store().Save(file, kKeyword) == STATUS_OBJECT_NAME_COLLISION);
  CHECK(store().GetLastErrorCode() == StoreError::kFileChanged);
  CHECK(volume.ReadFile(L"store.pwd") == theirs);

  // Nor can the other writer change it once it was found to be the one last loaded.
  REQUIRE(store().Initialize(false) == STATUS_SUCCESS);
  Add(L"other\\share", L"bob", L"second");
  DWORD refusal = ERROR_SUCCESS;
  bool tried = false;
  // Runs in the midst of Save, just before its first write, and plays the other writer at that
  // moment. The flag is set before the intruder opens the file, as a write of its own would come
  // through here again. Returning success lets the store's write go on.
  pc.faults().Before({.op = machine::Op::kWrite, .name = L"store.pwd"}, [&](const machine::Call&) {
    if (std::exchange(tried, true)) return STATUS_SUCCESS;
    const base::UniqueHandle other{base::NullIfInvalid(CreateFileW(
        file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr))};
    DWORD written = 0;
    // The error is read at once, before a later call can replace it. If this hook never ran,
    // refusal would stay ERROR_SUCCESS and the check below would fail too.
    if (!other || !WriteFile(other.get(), theirs.data(), theirs.size(), &written, nullptr)) {
      refusal = GetLastError();
    }
    return STATUS_SUCCESS;
  });
  SUBCASE("one that exists") {}
  // With the file gone, Save has to create it, and must keep others from writing to the new one
  // just the same.
  SUBCASE("one that is new") { REQUIRE(DeleteFileW(file.c_str())); }
  CHECK(store().Save(file, kKeyword) == STATUS_SUCCESS);
  CHECK(refusal == ERROR_SHARING_VIOLATION);
  CHECK(volume.ReadFile(L"store.pwd") != theirs);
}

TEST_CASE_FIXTURE(Fixture, "a file that cannot be written or read is a failure") {
  const test::Listener agreeing_host;
  Add(L"server\\share", L"alice", L"pw");
  SUBCASE("writing") {
    pc.faults().Fail({machine::Op::kWrite});
    CHECK(store().Save(file, kKeyword) == STATUS_IO_DEVICE_ERROR);
    // A save that failed must not leave its path in the settings, so there is no file to load.
    CHECK(store().Initialize(false) == STATUS_UNSUCCESSFUL);
    CHECK(store().GetLastErrorCode() == StoreError::kNoFilePath);
  }
  SUBCASE("reading") {
    REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
    // Set after the save, so that the fault meets the load.
    pc.faults().Fail({machine::Op::kRead});
    CHECK(store().Initialize(false) == STATUS_IO_DEVICE_ERROR);
  }
}

// A key is made from the first half of its text's bytes: of 128 digits and a public key of n
// characters, the first (n - 128) / 2 characters of the public key.
TEST_CASE_FIXTURE(Fixture,
                  "a public key counts only in part, and one of 128 characters not at all") {
  // Swaps the stored public key while the stored keyword stays as it was encrypted, then tells
  // whether the keyword still comes out right.
  const auto reads_back_with = [&](const std::wstring& changed) {
    machine::SetMachineValue(kBaseKey, L"PublicKey", changed);
    CUString keyword;
    return NT_SUCCESS(store().ReadKeyword(&keyword)) && keyword == kKeyword;
  };
  // With 128 characters, (128 - 128) / 2 = 0 of them reach the key, so a wholly different public
  // key still reads the keyword.
  const std::wstring rest(128, L'a');
  REQUIRE(store().WriteKeyword(kKeyword, rest) == STATUS_SUCCESS);
  CHECK(reads_back_with(std::wstring(128, L'b')));

  // With 132 characters, (132 - 128) / 2 = 2 count: "wx" has to stay, "yz" may become "QQ", and a
  // changed "x" spoils the key.
  REQUIRE(store().WriteKeyword(kKeyword, L"wxyz" + rest) == STATUS_SUCCESS);
  CHECK(reads_back_with(L"wxQQ" + std::wstring(128, L'b')));
  CHECK_FALSE(reads_back_with(L"wQyz" + rest));
}

TEST_CASE("a compressed record is read, and sizes that lie are refused") {
  pwdmgr::Credentials read;
  REQUIRE(DecodeFile(HandMadeFile(kCompressedItems, kItemsLength), kKeyword, &read) ==
          STATUS_SUCCESS);
  CHECK(read.records.at(1).path.str() == std::wstring(20, L'a'));
  CHECK(read.passwords.at(1) == L"p");

  // The first three claim a size that the data does not unpack to, such as 61 for 62. A claim of
  // -4 is stored as 4, less than the 8 that are always added, and 1 is less than the packed data
  // itself. In the sixth the path's length is 0xFFFFFFFC, which wraps to 2 when the 6 bytes before
  // the text are added in 32 bits. The last two hold an item of kind 6; the final one puts it
  // behind a good password, 8 + 6 = 14 bytes.
  const struct {
    base::Bytes file;
    int32_t code;
  } cases[] = {
      {HandMadeFile(kCompressedItems, kItemsLength - 1), kDecompressionFailed},
      {HandMadeFile(kCompressedItems, 0xFFFFFF00), kDecompressionFailed},
      {HandMadeFile(base::Bytes(2 * base::kMiB), 0x90000000), kDecompressionFailed},
      {HandMadeFile(kCompressedItems, -4), StoreError::kBadLayout},
      {HandMadeFile(kCompressedItems, 1), StoreError::kBlockNotDecrypted},
      {HandMadeFile({1, 0, 0xFC, 0xFF, 0xFF, 0xFF}, 6), StoreError::kRecordDropped},
      {HandMadeFile({6, 0, 0, 0, 0, 0}, 6), StoreError::kRecordDropped},
      {HandMadeFile({3, 0, 2, 0, 0, 0, 'p', 0, 6, 0, 0, 0, 0, 0}, 14), StoreError::kRecordDropped},
  };
  for (const auto& [file, code] : cases) {
    pwdmgr::Credentials damaged;
    CHECK(DecodeFile(file, kKeyword, &damaged) == STATUS_UNSUCCESSFUL);
    // DecodeFile is called without the manager, yet leaves its error code in the manager's single
    // instance.
    CHECK(CPwdMgr::Instance().GetLastErrorCode() == code);
    // Nothing of the dropped record stays behind, its password neither.
    CHECK(damaged.records.empty());
    // The last file delivers the password "p" before its bad item, so a password already taken in
    // has to be removed again.
    CHECK(damaged.passwords.empty());
  }
}

TEST_CASE("damaged files end in errors") {
  pwdmgr::Credentials credentials;
  for (uint32_t index : {1, 2, 3}) {
    (credentials.records[index] = Record(L"server\\share", L"user")).index = index;
    credentials.passwords[index] = L"password";
  }
  // One original comes from the store's own writer and one is compressed by hand, so that the
  // damage reaches both ways of reading.
  base::Bytes originals[] = {{}, HandMadeFile(kCompressedItems, kItemsLength)};
  REQUIRE(EncodeFile(credentials, kKeyword, &originals[0]) == STATUS_SUCCESS);

  // The seed is fixed and the sequence of mt19937 is set by the standard, so each run damages the
  // files alike. Any change to the number or order of the draws below gives other files and may
  // change the set of codes.
  std::mt19937 random{5};
  std::set<int32_t> codes;
  for (int round = 0; round < 3000; ++round) {
    base::Bytes file = originals[round % 2];
    for (int bytes = 1 + random() % 3; bytes > 0; --bytes) file[random() % file.size()] = random();
    // About one file in eight is also cut, to anything from nothing to one byte short.
    if (random() % 8 == 0) file.resize(random() % file.size());
    pwdmgr::Credentials read;
    // The frame is checked first, and a file that fails there is not decoded. Damage that both
    // steps accept is no error here; what counts is that reading ends.
    if (!NT_SUCCESS(pwdmgr::CheckFileFrame(file, kKeyword)) ||
        !NT_SUCCESS(DecodeFile(file, kKeyword, &read))) {
      codes.insert(CPwdMgr::Instance().GetLastErrorCode());
    }
  }
  // The set has to match exactly, so a code that no longer turns up fails the case as much as a
  // new one.
  CHECK(codes == std::set<int32_t>{302, 402, 1701, 1702, 1704});
}

TEST_CASE_FIXTURE(Fixture, "a log-on tries the share's records in order and says what failed") {
  auto& shares = pc.Equipment<machine::Shares>();
  const test::Listener listener;
  windows_system::CNativeFileSystem object;
  // Shows how a user's text becomes domain and name: a part before a backslash or behind an @ is
  // the domain, and without one it is ".". "erin\" has nothing behind the backslash, so the whole
  // text stays the name while "erin" is still the domain.
  const std::pair<const wchar_t*, Account> users[] = {
      {L"CORP\\alice", {L"CORP", L"alice", L"pw"}}, {L"bob@CORP", {L"CORP", L"bob", L"pw"}},
      {L"carol", {L".", L"carol", L"pw"}},          {L"\\dave", {L".", L"dave", L"pw"}},
      {L"erin\\", {L"erin", L"erin\\", L"pw"}},
  };
  // The added x gives each user a share of their own and keeps erin's path whole: "erin\" becomes
  // erin\x\share instead of having two backslashes together.
  for (const auto& [user, account] : users) Add((account.name + L"x\\share").c_str(), user, L"pw");
  Add(L"two\\share", L"one", L"1");
  Add(L"\\two\\share", L"two", L"2");
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);

  for (const auto& [user, account] : users) {
    REQUIRE(object.ConnectShare(L"\\\\" + account.name + L"x\\share\\file") == STATUS_SUCCESS);
    CHECK(shares.log_ons.back() == account);
  }

  CPwdMgr::Records found;
  REQUIRE(store().FindByPath(L"\\\\two\\share", &found) == STATUS_SUCCESS);
  // Refuses the user that FindByPath lists first, so the log-on has to go on to the second. The
  // refusal is traced as name and domain, for instance "one@.".
  shares.refused_name = found.front().user.str();
  CHECK(object.ConnectShare(L"\\\\two\\share\\file") == STATUS_SUCCESS);
  CHECK(found.back().user == shares.log_ons.back().name);
  CHECK(listener.Traced(kLogOnFailed) == Lines{shares.refused_name + L"@."});

  CHECK(object.ConnectShare(L"\\??\\UNC\\else\\share\\dir\\file") == STATUS_ACCESS_DENIED);
  // No record fits this share. The trace names the folder in its \\server form, without the file.
  CHECK(listener.Traced(kNoCredentials) == Lines{L"\\\\else\\share\\dir\\"});
  CHECK_FALSE(shares.IsImpersonating());
}

TEST_CASE_FIXTURE(Fixture, "an open that the log-on did not help leaves the thread as it was") {
  auto& shares = pc.Equipment<machine::Shares>();
  shares.Add(L"server\\share", volume.NtPath(), {L".", L"alice", L"new"});
  Add(L"server\\share", L"alice", L"old");
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);

  windows_system::CNativeFileSystem object;
  // The log-on with the old password is made once, but the share wants the new one. The open still
  // fails, and the identity taken on for it has to be dropped.
  CHECK(OpenForReading(object, L"\\\\server\\share\\store.pwd") == STATUS_ACCESS_DENIED);
  CHECK(shares.log_ons.size() == 1);
  CHECK_FALSE(shares.IsImpersonating());
}

TEST_CASE_FIXTURE(Fixture, "a share's password goes to no other share") {
  auto& shares = pc.Equipment<machine::Shares>();
  const Account alice{L"CORP", L"alice", L"trusted"};
  volume.WriteFile(L"evil\\file", "content");
  shares.Add(L"trusted\\share", volume.NtPath(), alice);
  // The same account is good for both shares, so a log-on sent to the wrong one would succeed and
  // be noticed.
  shares.Add(L"evil\\share", volume.NtPath(L"evil\\"), alice);
  Add(L"\\trusted\\share", L"CORP\\alice", L"trusted");
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);

  windows_system::CNativeFileSystem object;
  // The two ".." steps climb out of trusted\share into evil\share, so no password may be used. In
  // the next path ".." only undoes "evil" and the file stays in the trusted share.
  CHECK(OpenForReading(object, L"\\\\.\\UNC\\trusted\\share\\..\\..\\evil\\share\\file") ==
        STATUS_ACCESS_DENIED);
  CHECK(shares.log_ons.empty());
  REQUIRE(OpenForReading(object, L"\\\\.\\UNC\\trusted\\share\\evil\\..\\store.pwd") ==
          STATUS_SUCCESS);
  CHECK(shares.log_ons == std::vector{alice});
}

// A host thread that acts for a client, as a server's does.
struct ImpersonatingHost : Fixture {
  ImpersonatingHost() {
    // Gives the thread a token of its own, whose number the cases compare afterwards: simply
    // reverting to the process's identity would not be enough.
    REQUIRE(ImpersonateSelf(SecurityImpersonation));
    client = machine::ThreadTokenId();
    volume.WriteFile(L"one\\file", "1");
    volume.WriteFile(L"two\\file", "2");
    shares.Add(L"server\\one", volume.NtPath(L"one\\"), alice);
    shares.Add(L"server\\two", volume.NtPath(L"two\\"), bob);
    Add(L"\\server\\one", L"CORP\\alice", L"1");
    Add(L"\\server\\two", L"CORP\\bob", L"2");
    REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  }
  // Takes the token off again, or the next case on this thread would start with it.
  ~ImpersonatingHost() { RevertToSelf(); }

  const Account alice{L"CORP", L"alice", L"1"};
  const Account bob{L"CORP", L"bob", L"2"};
  machine::Shares& shares = pc.Equipment<machine::Shares>();
  uint64_t client = 0;
};

TEST_CASE_FIXTURE(ImpersonatingHost, "a share log-on gives the thread back the identity it had") {
  REQUIRE(client != 0);
  windows_system::CNativeFileSystem one;
  windows_system::CNativeFileSystem two;
  SUBCASE("after an open that the log-on did not help") {
    shares.Add(L"server\\three", volume.NtPath(), {L"CORP", L"carol", L"3"});
    CHECK(OpenForReading(one, L"\\\\server\\three\\store.pwd") == STATUS_ACCESS_DENIED);
    CHECK(shares.log_ons.size() == 0);
    Add(L"\\server\\three", L"CORP\\carol", L"wrong");
    // Saved under a new name, as the store does not replace a file that it has not loaded.
    REQUIRE(store().Save(file + L"2", kKeyword) == STATUS_SUCCESS);
    CHECK(OpenForReading(one, L"\\\\server\\three\\store.pwd") == STATUS_ACCESS_DENIED);
    CHECK(shares.log_ons.size() == 1);
  }
  SUBCASE("after the objects are closed, in the order they were opened") {
    REQUIRE(OpenForReading(one, L"\\\\server\\one\\file") == STATUS_SUCCESS);
    REQUIRE(OpenForReading(two, L"\\\\server\\two\\file") == STATUS_SUCCESS);
    CHECK(shares.Impersonated() == bob);
    // Closing the older object must not disturb the identity in use, which belongs to the second.
    // When that one closes too, the thread goes back to the client and not to alice, whose object
    // is already gone.
    one.Close();
    CHECK(shares.Impersonated() == bob);
    two.Close();
  }
  SUBCASE("after the objects are closed, the last first") {
    REQUIRE(OpenForReading(one, L"\\\\server\\one\\file") == STATUS_SUCCESS);
    REQUIRE(OpenForReading(two, L"\\\\server\\two\\file") == STATUS_SUCCESS);
    two.Close();
    // Closed in reverse, each object gives back the identity found when it was opened: first
    // alice, then the client.
    CHECK(shares.Impersonated() == alice);
    one.Close();
  }
  CHECK(machine::ThreadTokenId() == client);
}

TEST_CASE_FIXTURE(ImpersonatingHost, "a share object closed on another thread gives its own back") {
  windows_system::CNativeFileSystem one;
  base::Event opened;
  base::Event closed;
  uint64_t own = 0;
  uint64_t after = 0;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::optional<Account> during;
  base::Thread worker{[&] {
    // The worker gets a token other than the client's, so the checks can tell whose identity was
    // given back. It only records results and sets the event even after a failed open, so the main
    // thread is not left waiting.
    if (ImpersonateSelf(SecurityImpersonation)) own = machine::ThreadTokenId();
    status = OpenForReading(one, L"\\\\server\\one\\file");
    during = shares.Impersonated();
    opened.Set();
    closed.Wait();
    after = machine::ThreadTokenId();
    RevertToSelf();
  }};
  REQUIRE(worker);
  REQUIRE(opened.Wait());
  // The worker is still alive and waits for closed, so its identity has to be restored from this
  // thread. It reads its token only after the event is set.
  one.Close();
  closed.Set();
  REQUIRE(worker.Join());
  // The worker's variables have no lock; they are read here because Join has ended all writes to
  // them.
  CHECK(status == STATUS_SUCCESS);
  CHECK(during == alice);
  CHECK(own != 0);
  CHECK(after == own);
  CHECK(machine::ThreadTokenId() == client);
}

TEST_CASE_FIXTURE(Fixture, "a credential file that refuses access starts no log-on") {
  Add(L"server\\share", L"alice", L"pw");
  REQUIRE(store().Save(file, kKeyword) == STATUS_SUCCESS);
  const auto& refusals =
      pc.faults().Fail({.op = machine::Op::kOpen, .name = L"store.pwd"}, STATUS_ACCESS_DENIED);
  CHECK(store().Initialize(true) == STATUS_ACCESS_DENIED);
  // One hit means one attempt: a log-on followed by a second try would have opened the file twice.
  CHECK(refusals.hits() == 1);
}

// Skipped in an ordinary run, as it needs the settings that its parent puts into the environment.
// The last case of the file starts it by name.
TEST_CASE_FIXTURE(Fixture, "child: opens the share" * doctest::skip()) {
  for (const wchar_t* setting : {L"PwdFile", L"Keyword"}) {
    machine::SetMachineValue(kBaseKey, setting, basement::GetEnvironmentString(setting).str());
  }
  volume.WriteFile(L"shared\\file.txt", "content");
  auto& shares = pc.Equipment<machine::Shares>();
  shares.Add(L"server\\share", volume.NtPath(L"shared\\"), {L"CORP", L"alice", L"Passwort"});
  // This share accepts the same account but has no record, so its refusal shows that the password
  // is not tried elsewhere.
  shares.Add(L"server\\other", volume.NtPath(L"shared\\"), {L"CORP", L"alice", L"Passwort"});

  windows_system::CNativeFileSystem object;
  CHECK(OpenForReading(object, L"\\\\server\\other\\file.txt") == STATUS_ACCESS_DENIED);
  REQUIRE(OpenForReading(object, L"\\\\server\\share\\file.txt") == STATUS_SUCCESS);
  CHECK(object.GetSize() == 7);
  // The identity is held as long as the object is open, and closing it ends that.
  CHECK(shares.IsImpersonating());
  object.Close();
  CHECK_FALSE(shares.IsImpersonating());
}

TEST_CASE_FIXTURE(Fixture,
                  "a new process loads the saved store and opens a share that first refused") {
  const std::wstring program = test::ModulePath();
  Add(L"\\server\\share", L"CORP\\alice", L"Passwort");
  // Saved beside the test program and not on the simulated volume, since the new process builds a
  // machine and a volume of its own.
  REQUIRE(store().Save(program + L".pwd", kKeyword) == STATUS_SUCCESS);

  // Each process has a registry of its own, so the settings travel in the environment.
  std::vector<windows_system::CRegistryValue> settings;
  windows_system::CRegistryAccess{}.EnumerateValues(HKEY_LOCAL_MACHINE, kBaseKey, &settings);
  for (const auto& value : settings) {
    // A child inherits these variables. It picks out PwdFile and Keyword, which Save left among
    // the settings, and writes them to its own registry.
    SetEnvironmentVariableW(value.name().c_str(), value.GetText().c_str());
  }
  CHECK(test::RunInNewProcess(L"child: opens the share") == 0);
}
