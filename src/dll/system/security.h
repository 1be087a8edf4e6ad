// The privileges of the process and the identity of its user.
#pragma once

#include <string>
#include <string_view>

// Enables or disables a privilege of the process. False when the process does not hold it.
bool SetPrivilege(const wchar_t* name, bool enable);

class CScopedPrivilege {
 public:
  explicit CScopedPrivilege(const wchar_t* name) : name_(name) { SetPrivilege(name_, true); }
  CScopedPrivilege(const CScopedPrivilege&) = delete;
  CScopedPrivilege& operator=(const CScopedPrivilege&) = delete;
  ~CScopedPrivilege() { SetPrivilege(name_, false); }

 private:
  const wchar_t* name_;
};

// The user that the calling thread acts for, as "S-1-5-21-...". Empty when it cannot be told.
std::wstring GetCurrentUserSid();

bool IsWellFormedSid(std::wstring_view text);
