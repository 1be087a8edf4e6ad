// The Windows that a machine claims to be.
//
// The library reads the version once per process, so all cases of a test program that depend on it
// must run as the same one. Let them use the machine's default, and run them again in a new process
// for each other version:
//
//   TEST_CASE("erase: a resident file") { Machine pc; ... }
//   TEST_CASE("the same as XP") { CHECK(PassesAs(Windows::kXp, L"erase:*")); }
//
// A kvqxurm.dll that is freed and loaded again reads the version anew.
#pragma once

#include <string_view>
#include <vector>

#include "base/nt.h"
#include "tests/machine/hook.h"

namespace machine {

enum class Windows { kNt4, k2000, kXp, kServer2003, kVista };

struct Version {
  // The last service pack of that release; a workstation, but for Server 2003.
  Version(Windows windows);  // NOLINT: converts on purpose

  bool AtLeast(Windows windows) const;

  DWORD major;
  DWORD minor;
  DWORD build;
  WORD service_pack;
  BYTE product_type;
  WORD suite_mask = VER_SUITE_SINGLEUSERTS;
  // NT 4.0 before its sixth service pack refuses OSVERSIONINFOEX.
  bool has_extended_record = true;
};

// Vista, unless this process was started by PassesAs.
Windows WindowsOfThisRun();

// Runs the test cases that match (doctest's wildcards and commas) in a new process. Within such a
// process it does nothing and is true.
bool PassesAs(Windows windows, std::wstring_view test_cases);

class Machine;

// Answers RtlGetVersion, GetVersion, GetVersionEx and VerifyVersionInfo, and fills in the registry.
class VersionReports {
 public:
  explicit VersionReports(Machine& pc);

 private:
  std::vector<Hook> hooks_;
};

}  // namespace machine
