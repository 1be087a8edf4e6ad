#pragma once

#include "base/nt.h"
#include "src/dll/system/security.h"

class CReboot {
 public:
  // Gives no program the chance to object. A refusal of the system goes unreported.
  void Go() const {
    ExitWindowsEx(EWX_REBOOT | EWX_FORCE, SHTDN_REASON_FLAG_PLANNED |
                                              SHTDN_REASON_MAJOR_APPLICATION |
                                              SHTDN_REASON_MINOR_MAINTENANCE);
  }

 private:
  CScopedPrivilege privilege_{SE_SHUTDOWN_NAME};
};

// Reboots when it is destroyed.
class CAutoReboot : public CReboot {
 public:
  ~CAutoReboot() { Go(); }
};
