#include "tests/machine/registry.h"
#include "src/dll/system/registry_tree.h"
#include "tests/dll/scratch.h"
#include "tests/machine/hook.h"

using namespace std::literals;
using machine::SetMachineValue;
using test::HasKey;
using test::HasValue;

extern "C" NTSTATUS NTAPI NtCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES name,
                                      ULONG title_index, PUNICODE_STRING key_class, ULONG options,
                                      PULONG disposition);

namespace {

base::UniqueKey OpenKey(const wchar_t* path) {
  base::UniqueKey key;
  REQUIRE(OpenRegistryKey(nullptr, path, KEY_ALL_ACCESS, key) == ERROR_SUCCESS);
  return key;
}

void MakeLink(const wchar_t* path, const wchar_t* target_path) {
  struct {
    UNICODE_STRING name;
    wchar_t room[MAX_PATH];
  } target;
  REQUIRE(NtQueryObject(OpenKey(target_path).get(), ObjectNameInformation, &target, sizeof target,
                        nullptr) == STATUS_SUCCESS);
  base::UniqueKey link;
  REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr,
                          REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          link.put(), nullptr) == ERROR_SUCCESS);
  RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                 reinterpret_cast<BYTE*>(target.name.Buffer), target.name.Length);
}

}  // namespace

TEST_CASE_FIXTURE(machine::PrivateRegistry, "values are written, read and deleted") {
  const std::wstring long_text(5000, L'x');
  REQUIRE(RegWriteDword(nullptr, L"a\\b", L"number", 255));
  REQUIRE(RegWriteString(nullptr, L"a\\b", L"text", long_text));
  REQUIRE(RegWriteMultiString(nullptr, L"a\\b", L"texts", L"one\0two\0\0"sv));
  REQUIRE(RegWriteBinary(nullptr, L"a\\b", L"unterminated", test::AsBytes("h\0i\0!"sv)));

  CHECK(RegReadDword(nullptr, L"a\\b", L"number", RegistryView::k64Bit) == 255);
  CHECK_FALSE(RegReadDword(nullptr, L"a\\b", L"text"));
  CHECK(RegReadString(nullptr, L"a\\b", L"text") == long_text);
  CHECK(RegReadString(nullptr, L"a\\b", L"unterminated") == L"hi");

  wchar_t buffer[11];
  CHECK(RegReadText(nullptr, L"a\\b", L"number", buffer));
  CHECK(buffer == L"0x000000FF"sv);
  CHECK(RegReadText(nullptr, L"a\\b", L"texts", buffer));
  CHECK(std::wstring_view{buffer, 9} == L"one\0two\0\0"sv);
  CHECK_FALSE(RegReadText(nullptr, L"a\\b", L"text", buffer));
  CHECK(buffer[0] == L'\0');

  CHECK(RegWriteString(nullptr, L"a\\b", L"text", L""));
  CHECK_FALSE(RegValueExists(nullptr, L"a\\b", L"text"));
  CHECK_FALSE(RegDeleteKeyIfEmpty(nullptr, L"a\\b"));
  CHECK_FALSE(RegDeleteKeyIfEmpty(nullptr, L"a"));
}

TEST_CASE_FIXTURE(machine::PrivateRegistry, "deleting a tree spares the root and a link's target") {
  SetMachineValue(L"kept\\below", L"value", L"1");
  SetMachineValue(L"tree\\below", L"value", L"1");
  MakeLink(L"tree\\link", L"kept");
  REQUIRE(HasKey(L"tree\\link\\below"));

  CHECK(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"\\") != ERROR_SUCCESS);
  CHECK(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"tree") == ERROR_SUCCESS);
  CHECK_FALSE(HasKey(L"tree"));
  CHECK(HasValue(L"kept\\below", L"value"));
}

TEST_CASE_FIXTURE(machine::PrivateRegistry, "a name with a terminator is not taken for another") {
  SetMachineValue(L"tree", L"value", L"1");
  const base::UniqueKey tree = OpenKey(L"tree");
  base::UniqueHandle hidden;
  REQUIRE(NtCreateKey(hidden.put(), KEY_ALL_ACCESS, base::ObjectName{L"\0x"sv, tree.get()}.get(), 0,
                      nullptr, REG_OPTION_VOLATILE, nullptr) == STATUS_SUCCESS);

  CHECK(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"tree") == ERROR_INVALID_NAME);
  CHECK(CKVRegKey::CopyRegistryKey(HKEY_LOCAL_MACHINE, L"tree", L"copy") == ERROR_INVALID_NAME);
  CHECK(HasValue(L"tree", L"value"));
  CHECK(NtDeleteKey(hidden.get()) == STATUS_SUCCESS);
}

TEST_CASE_FIXTURE(machine::PrivateRegistry, "a key is moved whole, or its source stays") {
  SetMachineValue(L"a\\b", L"top", L"1");
  SetMachineValue(L"a\\b\\b", L"deep", L"2");
  const auto move_to = [](const wchar_t* target) {
    return CKVRegKey::CopyRegistryKey(HKEY_LOCAL_MACHINE, L"a\\b", target) == ERROR_SUCCESS;
  };

  MakeLink(L"alias", L"a");
  for (const wchar_t* overlapping :
       {L"a\\b", L"A\\B\\", L"a\\b\\inner", L"a", L"alias\\b", L"alias\\b\\b"}) {
    CHECK_FALSE(move_to(overlapping));
  }
  CHECK_FALSE(HasKey(L"a\\b\\inner"));
  {
    const machine::Hook full = machine::Intercept<decltype(RegSetValueExW)>(
        L"advapi32.dll", "RegSetValueExW",
        [](auto original, HKEY key, const wchar_t* name, auto... rest) -> LSTATUS {
          return name == L"deep"sv ? ERROR_DISK_FULL : original(key, name, rest...);
        });
    CHECK_FALSE(move_to(L"a\\bc"));
  }
  REQUIRE(HasValue(L"a\\b\\b", L"deep"));

  CHECK(move_to(L"a\\bc"));
  CHECK(RegReadString(nullptr, L"a\\bc", L"top") == L"1");
  CHECK(RegReadString(nullptr, L"a\\bc\\b", L"deep") == L"2");
  CHECK_FALSE(HasKey(L"a\\b"));
}

TEST_CASE_FIXTURE(machine::PrivateRegistry, "a key's name is read only inside its answer") {
  SetMachineValue(L"a\\b", L"top", L"1");
  // Every key's name points out of its answer, where all would seem to be one key.
  static constexpr wchar_t kElsewhere[] = L"\\REGISTRY\\MACHINE\\PLANTED";
  const machine::Hook astray = machine::Intercept<decltype(NtQueryObject)>(
      L"ntdll.dll", "NtQueryObject",
      [](auto original, HANDLE handle, auto info_class, void* buffer, ULONG length, ULONG* needed) {
        const NTSTATUS status = original(handle, info_class, buffer, length, needed);
        if (NT_SUCCESS(status) && info_class == ObjectNameInformation) {
          auto* const name = static_cast<UNICODE_STRING*>(buffer);
          name->Buffer = const_cast<wchar_t*>(kElsewhere);
          name->Length = name->MaximumLength = sizeof kElsewhere - sizeof(wchar_t);
        }
        return status;
      });
  CHECK(CKVRegKey::CopyRegistryKey(HKEY_LOCAL_MACHINE, L"a\\b", L"c") == ERROR_SUCCESS);
  CHECK(RegReadString(nullptr, L"c", L"top") == L"1");
}
