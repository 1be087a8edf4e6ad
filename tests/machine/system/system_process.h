// The process "System", which holds files open as it does the paging file and the hives.
//
//   pc.Equipment<SystemProcess>().Hold(volume.NtPath(L"pagefile.sys"));
//
// A machine has one only from that first use on; a system object made before does not know it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/handle.h"
#include "tests/machine/hook.h"

namespace machine {

class Machine;

class SystemProcess {
 public:
  static constexpr ULONG kId = 4;

  explicit SystemProcess(Machine& pc);

  // Opens a file for reading and writing, and shares it with nobody. Throws when that fails.
  void Hold(const std::wstring& nt_path);
  // Before the machine ends.
  void ReleaseAll() { files_.clear(); }

  // How many handles of other processes the table lists before the System process's.
  size_t other_handles = 1000;

 private:
  NTSTATUS ListProcesses(void* buffer, ULONG length, ULONG* needed) const;
  NTSTATUS ListHandles(void* buffer, ULONG length, ULONG* needed) const;

  const BYTE file_type_;
  std::vector<base::UniqueHandle> files_;
  std::atomic<HANDLE> opened_ = nullptr;
  std::vector<Hook> hooks_;
};

}  // namespace machine
