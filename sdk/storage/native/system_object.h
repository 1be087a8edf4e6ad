// What the library needs to know about the running system.
#pragma once

#include <vector>

#include "base/nt.h"
#include "sdk/foundation/ustring.h"

namespace windows_system {

// The open handles of every process.
using HandleTable = std::vector<SYSTEM_HANDLE_ENTRY>;

class CSystemObject {
 public:
  CSystemObject() = default;
  CSystemObject(const CSystemObject&) = delete;
  CSystemObject& operator=(const CSystemObject&) = delete;
  virtual ~CSystemObject() = default;

  // Take and give back a further reference on the state that all objects share.
  virtual void Initialize() = 0;
  virtual void Release() = 0;
  // Reads everything afresh; the references stay as they are.
  virtual void Reinitialize() = 0;

  // All false while the shared state has no reference.
  virtual bool IsNT4OrLater() const = 0;
  virtual bool Is2000OrLater() const = 0;
  virtual bool IsXPOrLater() const = 0;
  virtual bool IsServer2003OrLater() const = 0;
  // Vista and Server 2008, but not Windows 7: the minor version must be 0.
  virtual bool IsVista() const = 0;
  virtual bool IsServer2008() const = 0;

  virtual bool IsWow64() const = 0;
  virtual bool QueryHandleTable(HandleTable* table) const = 0;
};

// Cheap to make, on any thread. The first object of the process reads the version, enables the
// debug, backup and restore privileges and opens the System process; the last one closes it.
class CNativeSystemObject : public CSystemObject {
 public:
  CNativeSystemObject();
  ~CNativeSystemObject() override;

  void Initialize() final;
  void Release() final;
  void Reinitialize() override;

  bool IsNT4OrLater() const override;
  bool Is2000OrLater() const override;
  bool IsXPOrLater() const override;
  bool IsServer2003OrLater() const override;
  bool IsVista() const override;
  bool IsServer2008() const override;

  bool IsWow64() const override;
  bool QueryHandleTable(HandleTable* table) const override;

  // Fills in the attributes' descriptor, which the caller releases with LocalFree.
  bool ConvertSecurityDescriptor(SECURITY_ATTRIBUTES* attributes, const wchar_t* text) const;

  // Reads the version again and rebuilds the version text.
  NTSTATUS GetOSVersionName();
};

// These are known from the first system object on.
basement::CUString OSVersionText();  // Such as "Windows XP service pack 3.0 build 2600".
wchar_t SystemDriveLetter();
DWORD SystemProcessId();

// Good for duplicating handles while a system object lives. Null when it could not be opened.
HANDLE SystemProcessHandle();

// For the whole process, and for good. False for a privilege that the process lacks.
bool EnablePrivilege(ULONG privilege);

}  // namespace windows_system
