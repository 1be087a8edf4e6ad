// The command line of the program that erases at boot time.
#pragma once

#include <cstdint>
#include <string>

inline constexpr wchar_t kNativeProgram[] = L"KVQXCMDN.EXE";

struct NativeCommand {
  bool all_disks = false;
  std::wstring volume = {};  // "C:", unless all disks are meant.
  uint32_t method = 0;       // One that the program has no switch for leaves the choice to it.
  bool verbose = true;
  bool power_off = false;
  bool reboot = false;
  bool yes = true;
  bool simulate = false;
  std::wstring log_path = {};
};

std::wstring BuildNativeCommandLine(const NativeCommand& command);

// One of six lines: a method without a switch of its own gets the random one's.
std::wstring AllDisksCommandLine(uint32_t method);
bool IsAllDisksCommandLine(const std::wstring& line);
