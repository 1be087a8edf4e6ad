#include "src/dll/boot/command_line.h"

#include <algorithm>

#include "kvqxurm.h"

namespace {

struct MethodSwitch {
  uint32_t method;
  const wchar_t* text;
};

constexpr MethodSwitch kMethodSwitches[] = {
    {KVQX_METHOD_ZEROS, L" /ZEROIZE"},
    {KVQX_METHOD_THREE_PASSES, L" /LOWSECURITY"},
    {KVQX_METHOD_SIX_PASSES, L" /MEDIUMSECURITY"},
    {KVQX_METHOD_SEVEN_PASSES, L" /HIGHSECURITY"},
    {KVQX_METHOD_GUTMANN, L" /HIGHESTSECURITY"},
    {KVQX_METHOD_RANDOM, L" /LOWESTSECURITY"},
};

const wchar_t* SwitchFor(uint32_t method) {
  const auto* found = std::ranges::find(kMethodSwitches, method, &MethodSwitch::method);
  return found != std::end(kMethodSwitches) ? found->text : nullptr;
}

}  // namespace

std::wstring BuildNativeCommandLine(const NativeCommand& command) {
  std::wstring line = kNativeProgram;
  line += command.all_disks ? L" /NUKE /DISK ALL" : L" /VOLUME " + command.volume;
  if (const wchar_t* const method = SwitchFor(command.method)) line += method;
  if (command.verbose) line += L" /VERBOSE";
  if (command.power_off) line += L" /POWEROFF";
  if (command.reboot) line += L" /REBOOT";
  if (command.yes) line += L" /Y";
  if (command.simulate) line += L" /SIM";
  if (!command.log_path.empty()) line += L" /LOG " + command.log_path;
  return line;
}

std::wstring AllDisksCommandLine(uint32_t method) {
  if (SwitchFor(method) == nullptr) method = KVQX_METHOD_RANDOM;
  return BuildNativeCommandLine({.all_disks = true, .method = method, .power_off = true});
}

bool IsAllDisksCommandLine(const std::wstring& line) {
  return std::ranges::any_of(kMethodSwitches, [&](const MethodSwitch& known) {
    return line == AllDisksCommandLine(known.method);
  });
}
