/*
 * Makes this process pose as the System process, so that a program can find a file's holder and
 * copy its handle. Hold opens files here, ListHandles shows them as belonging to kId, and
 * ListProcesses gives that id the name System. Opening kId then yields a handle to this very
 * process, and duplicating from it works because the listed handle values are valid here.
 */
#include "tests/machine/system/system_process.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"
#include "base/text.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

constexpr ULONG kOtherId = 1234;
constexpr size_t kOtherProcesses = 40;

// The number that marks a file in the handle table depends on the Windows version, so a reader
// cannot rely on a fixed one.
BYTE FileTypeNumber(const Version& version) {
  if (version.AtLeast(Windows::kXp)) return 28;
  return version.AtLeast(Windows::k2000) ? 26 : 23;
}

NTSTATUS Deliver(base::ByteSpan reply, void* buffer, ULONG length, ULONG* needed) {
  // Set even when the buffer is too small, so that the caller can enlarge it and ask again.
  // Nothing is copied in part.
  if (needed != nullptr) *needed = reply.size();
  if (length < reply.size()) return STATUS_INFO_LENGTH_MISMATCH;
  std::ranges::copy(reply, static_cast<uint8_t*>(buffer));
  return STATUS_SUCCESS;
}

}  // namespace

// Its handles are this process's own, and a handle to it is one to this process.
SystemProcess::SystemProcess(Machine& pc) : file_type_(FileTypeNumber(pc.version())) {
  hooks_.push_back(Intercept<decltype(NtQuerySystemInformation)>(
      L"ntdll.dll", "NtQuerySystemInformation",
      [this](auto original, SYSTEM_INFORMATION_CLASS info_class, void* buffer, ULONG length,
             ULONG* needed) -> NTSTATUS {
        if (info_class == SystemProcessInformation) return ListProcesses(buffer, length, needed);
        if (info_class == SystemHandleInformation) return ListHandles(buffer, length, needed);
        return original(info_class, buffer, length, needed);
      }));

  hooks_.push_back(Intercept<decltype(NtOpenProcess)>(
      L"ntdll.dll", "NtOpenProcess",
      [this](auto original, HANDLE* process, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
             CLIENT_ID* id) -> NTSTATUS {
        if (id->UniqueProcess != ULongToHandle(kId)) return original(process, access, object, id);
        // The id is swapped for this process's own, and all other arguments, the access included,
        // pass through unchanged.
        CLIENT_ID own{ULongToHandle(GetCurrentProcessId()), nullptr};
        RETURN_IF_FAILED(original(process, access, object, &own));
        // Only a handle that may duplicate is remembered, and a later one replaces it.
        if ((access & PROCESS_DUP_HANDLE) != 0) opened_ = *process;
        return STATUS_SUCCESS;
      }));

  hooks_.push_back(Intercept<decltype(NtDuplicateObject)>(
      L"ntdll.dll", "NtDuplicateObject",
      [this](auto original, HANDLE from, HANDLE source, HANDLE to, HANDLE* target,
             ACCESS_MASK access, ULONG attributes, ULONG options) -> NTSTATUS {
        // opened_ is null until the System process has been opened, so the null check keeps a null
        // source from matching it.
        if (from != nullptr && from == opened_) from = NtCurrentProcess();
        return original(from, source, to, target, access, attributes, options);
      }));
}

void SystemProcess::Hold(const std::wstring& nt_path) {
  base::UniqueHandle file;
  IO_STATUS_BLOCK io{};
  if (!NT_SUCCESS(NtOpenFile(file.put(), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE,
                             base::ObjectName{nt_path}.get(), &io, 0,
                             FILE_SYNCHRONOUS_IO_NONALERT))) {
    throw std::runtime_error("the System process cannot open its file");
  }
  files_.push_back(std::move(file));
}

// The idle process has no name. System comes last, so that only a whole list shows it.
NTSTATUS SystemProcess::ListProcesses(void* buffer, ULONG length, ULONG* needed) const {
  // The vector zeroes its entries, and the longest name has 14 characters, so each name stays
  // terminated within its 16.
  struct Entry {
    SYSTEM_PROCESS_INFORMATION process;
    wchar_t name[16];
  };
  std::vector<Entry> entries(kOtherProcesses + 1);
  for (size_t index = 0; index < entries.size(); ++index) {
    const bool last = index == kOtherProcesses;
    const std::wstring_view name = last ? L"System" : index == 0 ? L"" : L"SystemTray.exe";
    Entry& entry = entries[index];
    name.copy(entry.name, name.size());
    const auto size = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // The pointer must lead into the caller's buffer, where the entry will be after the copy, not
    // into the local vector. Entry 2, say, starts two entry sizes behind the buffer's start.
    const uintptr_t address =
        reinterpret_cast<uintptr_t>(buffer) + index * sizeof entry + offsetof(Entry, name);
    entry.process.ImageName = {size, size, size == 0 ? nullptr : reinterpret_cast<PWSTR>(address)};
    // The ids run 0, 1234, 2468 and so on, which gives the nameless first entry 0, the id of the
    // idle process.
    entry.process.UniqueProcessId = ULongToHandle(last ? kId : index * kOtherId);
    // An offset of 0 marks the end of the list.
    entry.process.NextEntryOffset = last ? 0 : sizeof entry;
  }
  return Deliver(base::AsBytes(entries.data(), entries.size() * sizeof(Entry)), buffer, length,
                 needed);
}

NTSTATUS SystemProcess::ListHandles(void* buffer, ULONG length, ULONG* needed) const {
  // The entries of the other process carry the same type number as the held files, so only the
  // process id tells them apart.
  std::vector<SYSTEM_HANDLE_ENTRY> entries(other_handles, {kOtherId, file_type_, 0, 4, nullptr, 0});
  for (const base::UniqueHandle& file : files_) {
    const auto value = static_cast<USHORT>(HandleToULong(file.get()));
    entries.push_back({kId, file_type_, 0, value, nullptr, FILE_GENERIC_READ | FILE_GENERIC_WRITE});
  }
  base::Bytes reply;
  // The count comes first: with 1000 other handles and two held files it is 1002.
  base::Append(reply, base::BytesOf(ULONG{entries.size()}));
  base::Append(reply, base::AsBytes(entries.data(), entries.size() * sizeof(SYSTEM_HANDLE_ENTRY)));
  return Deliver(reply, buffer, length, needed);
}

}  // namespace machine
