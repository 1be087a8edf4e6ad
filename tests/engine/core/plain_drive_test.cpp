// On the drive that the tests run from, which like many shares tells nothing of streams or extents.
#include "engine/files/erase.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/move/secure_move.h"
#include "tests/engine/rig.h"

using namespace engine;
using test::Rig;

namespace {

std::wstring Here(const std::wstring& path) {
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  return L"\\??\\" + std::wstring{folder} + L"\\" + path;
}

void MakeFile(const std::wstring& path, const base::Bytes& content) {
  base::UniqueHandle file;
  // FILE_CREATE refuses a name that exists, so remains of an earlier run end the case here.
  REQUIRE(SyncCreateFile(&file, Here(path), {kFullAccess, 0, kFileOptions, FILE_CREATE}) ==
          STATUS_SUCCESS);
  REQUIRE(SyncWriteFile(file.get(), nullptr, content.data(), content.size(), 0) == STATUS_SUCCESS);
}

base::Bytes ContentOf(const std::wstring& path) {
  base::UniqueHandle file;
  uint64_t size = 0;
  REQUIRE(OpenFile(&file, Here(path), FileAccess::kRead) == STATUS_SUCCESS);
  REQUIRE(GetEndOfFile(file.get(), &size) == STATUS_SUCCESS);
  base::Bytes content(size);
  REQUIRE(SyncReadFile(file.get(), nullptr, content.data(), content.size(), 0) == STATUS_SUCCESS);
  return content;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST_CASE("plain drive: a file is overwritten before it goes") {
  MakeFile(L"secret.txt", base::Bytes(100000, 's'));
  Rig rig;
  // Stopped once all bytes are reported done, the erase fails and leaves the file, so its
  // overwritten content can be read. Random bytes would hold the letter about 390 times in 100000,
  // so the count of zero below needs a constant pass.
  rig.stop_at = [](const test::Heard& heard) { return heard.bytes_done == heard.bytes_total; };
  CHECK(EraseFile(rig.context, Here(L"secret.txt").c_str(), false, Rig::Listen, &rig) == kFailed);
  CHECK(std::ranges::count(ContentOf(L"secret.txt"), 's') == 0);

  REQUIRE(SetFileAttributesW(L"secret.txt", FILE_ATTRIBUTE_READONLY));
  CHECK(EraseFile(rig.context, Here(L"secret.txt").c_str(), false, nullptr, nullptr) == kOk);
  CHECK_FALSE(Exists(L"secret.txt"));
  // Ten letters z are as long as secret.txt, whose renaming ends with them; a file that was
  // renamed but not deleted would show up here.
  CHECK_FALSE(Exists(L"zzzzzzzzzz"));
}

TEST_CASE("plain drive: a tree is moved, and then erased") {
  for (const wchar_t* folder : {L"from", L"from\\inner", L"to"}) {
    REQUIRE(CreateDirectoryW(folder, nullptr));
  }
  const base::Bytes content(5000, 'c');
  MakeFile(L"from\\inner\\file", content);
  Rig rig{kThreePassMethod};

  const test::Targets from{Here(L"from\\")};
  CHECK(SecureMove(rig.context, &from, Here(L"to\\").c_str(), nullptr, nullptr, nullptr) == kOk);
  CHECK(ContentOf(L"to\\from\\inner\\file") == content);
  CHECK_FALSE(Exists(L"from"));

  // The target is the folder itself, so it goes along with the tree that was moved into it.
  const test::Targets to{Here(L"to\\")};
  CHECK(EraseList(rig.context, &to, nullptr, nullptr) == kOk);
  CHECK_FALSE(Exists(L"to"));
  CHECK_FALSE(Exists(L"zz"));
}
