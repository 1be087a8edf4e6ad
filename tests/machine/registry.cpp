/*
 * Redirects HKEY_LOCAL_MACHINE to a fresh key below HKEY_CURRENT_USER for as long as a
 * PrivateRegistry lives, and writes test values there. Registries nest through `current` and
 * outer_, so they must be destroyed in the reverse order of their creation.
 */
#include "tests/machine/registry.h"

#include <stdexcept>

#include "base/text.h"
#include "tests/support/test.h"

namespace machine {
namespace {

PrivateRegistry* current = nullptr;
// Keeps apart the registries that one process creates: process 1234 gets 1234-1, then 1234-2.
int created = 0;

base::UniqueKey CreateKey(HKEY parent, const std::wstring& path) {
  base::UniqueKey key;
  if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error{"cannot create the key " + test::ToUtf8(path)};
  }
  return key;
}

}  // namespace

PrivateRegistry::PrivateRegistry()
    : path_(base::Format(L"Software\\TestMachine\\%lu-%d", GetCurrentProcessId(), ++created)),
      outer_(current) {
  // A run that crashed may have had the same process id.
  RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  root_ = CreateKey(HKEY_CURRENT_USER, path_);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_.get());
  current = this;
}

PrivateRegistry::~PrivateRegistry() {
  current = outer_;
  // A null key lifts the override. This comes before the deletion, so that HKEY_LOCAL_MACHINE no
  // longer leads to the tree that is removed.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, outer_ != nullptr ? outer_->root_.get() : nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void SetMachineValue(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  // The temporary key stays open until the call returns. The size includes the final null: "abc"
  // takes 8 bytes.
  RegSetValueExW(CreateKey(HKEY_LOCAL_MACHINE, key).get(), name.c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

void SetMachineValue(const std::wstring& key, const std::wstring& name, DWORD number) {
  RegSetValueExW(CreateKey(HKEY_LOCAL_MACHINE, key).get(), name.c_str(), 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&number), sizeof number);
}

}  // namespace machine
