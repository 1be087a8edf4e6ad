// The exchange with the product's other processes, and the texts of Windows errors.
#include "base/text.h"
#include "kvqxurm.h"
#include "src/dll/exports/boundary.h"
#include "src/dll/system/error_message.h"
#include "src/dll/system/shared_text.h"

namespace {

constexpr wchar_t kCommandSection[] = L"KVBASEDLLCOMMAND";
constexpr wchar_t kListNameSection[] = L"KVBASEDLLSHMEMNAME";
constexpr wchar_t kListSection[] = L"kvqxshnamekvqx";
constexpr wchar_t kTargetSection[] = L"KVBASEDLLTARGET";

constexpr size_t kMaxCommandLength = 9;
constexpr size_t kMaxTargetLength = 32767;

// A text that does not fit is not cut: it reads as the empty text.
template <size_t kCapacity>
const wchar_t* ReadInto(wchar_t (&buffer)[kCapacity], const wchar_t* section) {
  const std::wstring text = Guarded([&] { return ReadSharedText(section); });
  if (text.empty() || text.size() >= kCapacity) return L"";
  buffer[text.copy(buffer, text.size())] = L'\0';
  return buffer;
}

}  // namespace

int SetShellCommand(int command) {
  return Guarded(
      [&] { return WriteSharedText(kCommandSection, base::Format(L"%d", command).c_str()); });
}

const wchar_t* GetShellCommand() {
  static wchar_t command[kMaxCommandLength + 1];
  return ReadInto(command, kCommandSection);
}

int SetShellList(const wchar_t* list) {
  return WriteSharedText(kListNameSection, kListSection) && WriteSharedText(kListSection, list);
}

wchar_t* GetShellList() {
  return Guarded([]() -> wchar_t* {
    const std::wstring section = ReadSharedText(kListNameSection);
    if (section.empty()) return nullptr;
    const std::wstring list = ReadSharedText(section.c_str());
    return list.empty() ? nullptr : NewHostText(list);
  });
}

void FreeShellList(wchar_t* list) { FreeHostText(list); }

int SetShellMoveTarget(const wchar_t* target) { return WriteSharedText(kTargetSection, target); }

const wchar_t* GetShellMoveTarget() {
  static wchar_t target[kMaxTargetLength + 1];
  return ReadInto(target, kTargetSection);
}

wchar_t* GetWin32ErrorMessage(uint32_t error) {
  return Guarded([&] {
    const auto message = SystemErrorMessage(error);
    return message ? NewHostText(*message) : nullptr;
  });
}

void FreeWin32ErrorMessage(wchar_t* message) { FreeHostText(message); }
