#pragma once

#include <string>

#include "base/handle.h"

namespace machine {

// While it lives, HKEY_LOCAL_MACHINE is an empty key of this process's own. Every Machine has one.
class PrivateRegistry {
 public:
  PrivateRegistry();
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;
  ~PrivateRegistry();

 private:
  std::wstring path_;
  base::UniqueKey root_;
  PrivateRegistry* outer_;
};

// Sets a text or a number below HKEY_LOCAL_MACHINE, and creates its key if need be.
void SetMachineValue(const std::wstring& key, const std::wstring& name, const std::wstring& text);
void SetMachineValue(const std::wstring& key, const std::wstring& name, DWORD number);

}  // namespace machine
