// What a program can arrange for the next start of the machine.
//
//   NextBoot& boot = pc.Equipment<NextBoot>();
#pragma once

#include <string>
#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// The system folder is an empty one of this program's own, and no reboot is carried out. The files
// of the boot-time erase lie beside the test program.
class NextBoot {
 public:
  static constexpr wchar_t kKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const wchar_t* kFiles[] = {L"KVQXCMDN.EXE", L"KVQXCLRS.DLL", L"KVTMAPI.DLL"};

  struct Shutdown {
    UINT flags;
    DWORD reason;

    bool operator==(const Shutdown&) const = default;
  };

  explicit NextBoot(Machine& pc);

  // The value "BootExecute", with "|" for each terminator; "(missing)" when there is none.
  static std::wstring BootExecute();
  static void SetBootExecute(std::wstring texts, DWORD type = REG_MULTI_SZ);

  // Whether all the files have arrived in the system folder.
  bool HasFiles() const;

  std::vector<Shutdown> shutdowns;

 private:
  std::wstring system_folder_;
  std::vector<Hook> hooks_;
};

}  // namespace machine
