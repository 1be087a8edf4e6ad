// The native calls as the I/O manager makes them reach a device. Those for names and handles that
// are not the machine's go on to Wine.
#pragma once

#include <vector>

#include "tests/machine/calls.h"
#include "tests/machine/device.h"
#include "tests/machine/hook.h"

namespace machine {

class Machine;
class Names;

inline constexpr wchar_t kNtdll[] = L"ntdll.dll";
inline constexpr ULONG kSynchronous = FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT;
inline constexpr ACCESS_MASK kWritesData = FILE_WRITE_DATA | FILE_APPEND_DATA;

inline bool Overwrites(const OpenRequest& request) {
  return request.disposition == FILE_SUPERSEDE || request.disposition >= FILE_OVERWRITE;
}

class SystemCalls {
 public:
  explicit SystemCalls(Machine& pc);

 private:
  std::vector<Hook> hooks_;
};

void InterceptOpens(std::vector<Hook>& hooks);
void InterceptFileCalls(std::vector<Hook>& hooks);
void InterceptUnservedCalls(const Names& names, std::vector<Hook>& hooks);

// While it lives, Wine may list the folders of the name space for itself on this thread.
class WineListsFolders {
 public:
  WineListsFolders();
  WineListsFolders(const WineListsFolders&) = delete;
  WineListsFolders& operator=(const WineListsFolders&) = delete;
  ~WineListsFolders();
};

// Turns a refusal into its status, and any other exception into a problem.
NTSTATUS Guarded(const std::function<NTSTATUS()>& action);

// Where the result of a call goes.
struct Completion {
  HANDLE handle;
  IO_STATUS_BLOCK* io;
  HANDLE event = nullptr;
};

// Passes a result on as Windows does: an immediate error does not reach the status block.
NTSTATUS Complete(const Completion& completion, NTSTATUS status, ULONG_PTR information, bool pend);

}  // namespace machine
