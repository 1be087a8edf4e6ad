#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "sdk/storage/native/registry_access.h"
#include "sdk/storage/native/system_object.h"
#include "tests/machine/system/hives.h"
#include "tests/sdk/storage/native/listener.h"

// After the Windows headers.
#include <sddl.h>

using basement::CUString;
using namespace machine;
using namespace windows_system;
using Lines = test::Listener::Lines;

namespace {

const HKEY kRoot = HKEY_LOCAL_MACHINE;

base::UniqueLocal<void> Descriptor(const wchar_t* text) {
  SECURITY_ATTRIBUTES attributes{};
  REQUIRE(CNativeSystemObject{}.ConvertSecurityDescriptor(&attributes, text));
  return base::UniqueLocal<void>{attributes.lpSecurityDescriptor};
}

bool IsReadable(const wchar_t* path) {
  base::UniqueKey key;
  return RegOpenKeyExW(kRoot, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::wstring TextOf(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t text[100] = L"";
  DWORD size = sizeof text;
  RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size);
  return text;
}

std::wstring DaclOf(const std::wstring& file) {
  DWORD size = 0;
  GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size);
  wchar_t* text = nullptr;
  if (!GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return {};
  }
  const base::UniqueLocal<wchar_t> owned{text};
  return text;
}

struct Registry {
  Registry() {
    SetMachineValue(L"Tree", L"top", L"1");
    SetMachineValue(L"Tree\\Locked", L"secret", L"2");
  }

  // Leaves us only what the owner of a key has.
  void Lock() {
    REQUIRE(registry.OpenKeyPlain(kRoot, L"Tree\\Locked") == STATUS_SUCCESS);
    REQUIRE(registry.SetKeySecurity(Descriptor(L"D:P(A;;KA;;;BG)").get(), &unlocked, false) ==
            ERROR_SUCCESS);
    REQUIRE_FALSE(IsReadable(L"Tree\\Locked"));
  }

  ~Registry() {
    registry.CloseKey();
    ReplacedDacl dacl;
    if (!unlocked.empty()) dacl.Replace(kRoot, L"Tree\\Locked", 0, unlocked.data());
    dacl.Forget();
  }

  Machine pc;
  test::Listener listener;
  CRegistryAccess registry;
  std::vector<CRegistryValue> values;
  base::Bytes unlocked;
};

}  // namespace

TEST_CASE("registry: a value hands out its data padded or cut") {
  CRegistryValue value{L"name", REG_BINARY, test::AsBytes("abcd")};
  value.SetData({});
  base::Bytes wide(6, 0xFF);
  base::Bytes narrow(2);
  value.GetData(wide);
  value.GetData(narrow);
  CHECK(test::ToHex(wide) == "616263640000");
  CHECK(test::ToHex(narrow) == "6162");
}

TEST_CASE_FIXTURE(Registry, "registry: keys and values of any size are written and read") {
  CHECK(registry.CreateKey(kRoot, L"New") == STATUS_OBJECT_PATH_NOT_FOUND);
  CHECK(registry.CreateKey(kRoot, L"Missing\\New") == STATUS_UNSUCCESSFUL);
  CHECK(registry.EnumerateOpenKeyValues(&values) == STATUS_UNSUCCESSFUL);
  REQUIRE(registry.CreateKey(kRoot, L"Tree\\New") == STATUS_SUCCESS);
  CHECK(registry.EnumerateOpenKeyValues(&values) == STATUS_NO_MORE_ENTRIES);

  const CRegistryValue written[] = {{L"Big", REG_BINARY, base::Bytes(base::kMiB + 1, 7)},
                                    {L"Empty", REG_BINARY, {}},
                                    {std::wstring(16383, L'n'), L"text"}};
  CRegistryValue read;
  for (const CRegistryValue& value : written) {
    REQUIRE(registry.WriteOpenKeyValue(value) == STATUS_SUCCESS);
    read.SetName(base::ToUpper(value.name()));
    REQUIRE(registry.ReadValue(&read) == STATUS_SUCCESS);
    CHECK(read.type() == value.type());
    CHECK(std::ranges::equal(read.data(), value.data()));
  }
  CHECK(read.GetText().str() == L"text");
  read.SetName(L"other");
  CHECK(registry.ReadValue(&read) == STATUS_OBJECT_NAME_NOT_FOUND);

  base::UniqueKey key;
  REQUIRE(registry.DetachKey(&key) == STATUS_SUCCESS);
  CHECK(registry.DetachKey(&key) == STATUS_UNSUCCESSFUL);
  registry.AttachKey(std::move(key));
  CHECK(registry.EnumerateOpenKeyValues(&values) == STATUS_SUCCESS);
  CHECK(values.size() == 3);

  CHECK(registry.DeleteKey(kRoot, L"Tree\\New") == STATUS_SUCCESS);
  std::vector<CUString> names;
  CHECK(registry.EnumerateSubkeys(kRoot, L"Tree", &names) == STATUS_SUCCESS);
  CHECK(names == std::vector<CUString>{L"Locked"});
}

TEST_CASE_FIXTURE(Registry, "registry: names get the room that is promised; a cut list fails") {
  const Hook strict = Intercept<decltype(RegEnumValueW)>(
      L"advapi32.dll", "RegEnumValueW",
      [](auto original, HKEY key, DWORD index, wchar_t* name, DWORD* capacity,
         auto... rest) -> LSTATUS {
        if (_msize(name) / sizeof(wchar_t) < *capacity) ReportProblem(L"the name can overflow");
        return index == 0 ? original(key, index, name, capacity, rest...) : ERROR_KEY_DELETED;
      });
  CHECK(registry.EnumerateValues(kRoot, L"Tree", &values) == STATUS_UNSUCCESSFUL);
}

TEST_CASE_FIXTURE(Registry, "registry: a locked key is open to administrators until it is closed") {
  Lock();
  CHECK(registry.EnumerateValues(kRoot, L"Tree\\Locked", &values) == STATUS_UNSUCCESSFUL);
  REQUIRE(registry.EnumerateValues(kRoot, L"Tree\\Locked", &values, true) == STATUS_SUCCESS);
  CHECK(values.at(0).GetText().str() == L"2");
  CHECK(registry.WriteOpenKeyValue({L"more", L"3"}) == STATUS_SUCCESS);
  CHECK(TextOf(kRoot, L"Tree\\Locked", L"more") == L"3");

  base::UniqueKey detached;
  SUBCASE("by closing") { CHECK(registry.CloseKey() == ERROR_SUCCESS); }
  SUBCASE("by opening another") { registry.OpenKey(kRoot, KEY_READ, L"Tree"); }
  SUBCASE("by handing it out") { registry.DetachKey(&detached); }
  CHECK_FALSE(IsReadable(L"Tree\\Locked"));
}

TEST_CASE_FIXTURE(Registry, "registry: a tree is copied, but never into itself") {
  const auto open = Descriptor(L"D:(A;;KA;;;WD)");
  for (const wchar_t* const inside : {L"Tree", L"TREE\\Copy", L"tree\\\\Locked\\Copy"}) {
    CHECK(registry.CopyKey(kRoot, L"Tree\\", inside, open.get()) == STATUS_INVALID_PARAMETER);
  }
  Lock();
  CHECK(registry.CopyKey(kRoot, L"Tree", L"Part", nullptr) == ERROR_ACCESS_DENIED);
  CHECK(registry.CopyKey(kRoot, L"Tree", L"Tree2", open.get()) == ERROR_SUCCESS);
  CHECK(TextOf(kRoot, L"Tree2", L"top") == L"1");
  CHECK(TextOf(kRoot, L"Tree2\\Locked", L"secret") == L"2");
  CHECK_FALSE(IsReadable(L"Tree\\Locked"));

  basement::CCommuncation::Instance().Cancel();
  CHECK(registry.CopyKey(kRoot, L"Tree", L"Tree3", open.get()) == STATUS_REQUEST_ABORTED);
}

TEST_CASE_FIXTURE(Registry, "registry: 64-bit Windows shows its own view unless one is named") {
  const Hook wow64 = Intercept<decltype(IsWow64Process)>(
      L"kernel32.dll", "IsWow64Process", [](auto, HANDLE, BOOL* flag) { return *flag = TRUE; });
  std::vector<REGSAM> views;
  const Hook watch = Intercept<decltype(RegOpenKeyExW)>(
      L"advapi32.dll", "RegOpenKeyExW",
      [&](auto original, HKEY root, LPCWSTR path, DWORD options, REGSAM access, HKEY* key) {
        views.push_back(access & KEY_WOW64_RES);
        return original(root, path, options, access, key);
      });
  CRegistryAccess emulated;
  emulated.EnumerateValues(kRoot, L"Tree", &values);
  emulated.OpenKey(kRoot, KEY_READ | KEY_WOW64_32KEY, L"Tree");
  emulated.WriteOpenKeyValue({L"name", L"text"});
  CHECK(views == std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY, KEY_WOW64_32KEY});
}

TEST_CASE_FIXTURE(Registry, "registry: a saved hive takes the place of its file, or nothing does") {
  namespace fs = std::filesystem;
  pc.Equipment<Hives>();
  fs::remove_all("hives");
  fs::create_directory("hives");
  const std::wstring file = fs::absolute("hives\\hive").wstring();
  const std::wstring name = L"Hive" + std::to_wstring(GetCurrentProcessId());
  std::ofstream{"hives\\hive", std::ios::binary} << "WINE REGISTRY Version 2\n";
  std::ofstream{"hives\\hive.sav"} << "older";
  std::ofstream{"hives\\hive.sav1"} << "old";
  const auto first_size = fs::file_size(file);
  REQUIRE(registry.LoadHive(HKEY_USERS, name, file) == ERROR_SUCCESS);
  REQUIRE(registry.WriteValue(HKEY_USERS, name, {L"name", L"text"}) == STATUS_SUCCESS);

  SUBCASE("saved, with the protection that the file had") {
    REQUIRE(SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION,
                             Descriptor(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)").get()));
    // As the file system keeps it.
    const std::wstring protection = DaclOf(file);
    std::ofstream{"hives\\new"} << "new";
    REQUIRE(DaclOf(fs::absolute("hives\\new").wstring()) != protection);
    REQUIRE(registry.SaveAndUnloadHive(HKEY_USERS, name, file) == ERROR_SUCCESS);
    CHECK(DaclOf(file) == protection);
    CHECK(fs::file_size("hives\\hive.sav2") == first_size);
    CHECK(TextOf(HKEY_USERS, name, L"name") == L"");
    REQUIRE(registry.LoadHive(HKEY_USERS, name, file) == ERROR_SUCCESS);
    CHECK(TextOf(HKEY_USERS, name, L"name") == L"text");
    CHECK(registry.SaveAndUnloadHive(HKEY_USERS, name, {}) == ERROR_SUCCESS);
  }
  SUBCASE("a stranger has the name of the fresh copy") {
    std::ofstream{"hives\\hive_tmp.sav"} << "stale";
    CHECK(registry.SaveAndUnloadHive(HKEY_USERS, name, file) == ERROR_ALREADY_EXISTS);
    CHECK(fs::file_size(file) == first_size);
    CHECK(listener.Traced(storage::StorageMessage::kHiveNotSaved) == Lines{name + L'@' + file});
  }
}
