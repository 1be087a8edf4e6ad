#pragma once

#include "base/nt.h"

namespace windows_system {

class CProcessObject {
 public:
  virtual ~CProcessObject() = default;

  // The first process with that image name, in any case.
  virtual bool FindProcessId(const UNICODE_STRING& image_name, DWORD* id) const = 0;
  virtual bool FindProcessIdByName(const wchar_t* image_name, DWORD* id) const = 0;

  // Whether this process runs under the 32-bit emulation of 64-bit Windows.
  bool IsWow64() const { return wow64_; }

 protected:
  explicit CProcessObject(bool wow64) : wow64_(wow64) {}

 private:
  bool wow64_;
};

class CNativeProcessObject : public CProcessObject {
 public:
  CNativeProcessObject();

  bool FindProcessId(const UNICODE_STRING& image_name, DWORD* id) const override;
  bool FindProcessIdByName(const wchar_t* image_name, DWORD* id) const override;
};

}  // namespace windows_system
