/*
 * Answers calls about handles, waits and drive letters for the machine's devices through hooks in
 * ntdll and kernelbase. The handle hooks ask FileOf whether a handle belongs to the machine; such
 * a handle is also a real one to Wine, so closing and duplicating it still reach the original
 * function. Complete decides how the result of an I/O call gets to its caller, and a result that
 * it defers for want of an event is delivered by the wait hooks. SystemCalls owns the hooks, those
 * of the other Intercept functions included.
 */
#include "tests/machine/io/system_calls.h"

#include "base/text.h"
#include "tests/machine/io/handles.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

void Drop(HANDLE handle) {
  // Nothing may be thrown out of NtClose. The status is discarded, because the original close
  // decides what the caller gets.
  Guarded([&] {
    DropHandle(handle);
    return STATUS_SUCCESS;
  });
}

// Sets `needed` before the length checks, so a caller whose buffer was too small learns what to
// allocate. For "File" on 64-bit Windows that is 16 bytes of UNICODE_STRING, 8 of text and 2 of
// terminator, 26 in all. With 16 to 25 bytes the answer is STATUS_BUFFER_OVERFLOW and the buffer
// stays untouched.
NTSTATUS ReplyName(const std::wstring& name, void* buffer, ULONG length, ULONG* needed) {
  const auto size = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  const ULONG total = sizeof(UNICODE_STRING) + size + sizeof(wchar_t);
  if (needed != nullptr) *needed = total;
  if (length < sizeof(UNICODE_STRING)) return STATUS_INFO_LENGTH_MISMATCH;
  if (length < total) return STATUS_BUFFER_OVERFLOW;
  // The text goes right behind the structure in the caller's own buffer, so nothing has to be
  // freed.
  auto* counted = static_cast<UNICODE_STRING*>(buffer);
  *counted = {size, static_cast<USHORT>(size + sizeof(wchar_t)),
              reinterpret_cast<wchar_t*>(counted + 1)};
  // One more than the size copies the terminator, which MaximumLength counts and Length does not.
  std::copy_n(name.c_str(), name.size() + 1, counted->Buffer);
  return STATUS_SUCCESS;
}

void InterceptHandleCalls(std::vector<Hook>& hooks) {
  hooks.push_back(Intercept<decltype(NtClose)>(kNtdll, "NtClose", [](auto original, HANDLE handle) {
    // Before the real close: afterwards Windows may give the same handle value to another thread,
    // and its new record would be dropped instead.
    if (FileOf(handle)) Drop(handle);
    return original(handle);
  }));
  hooks.push_back(Intercept<decltype(NtDuplicateObject)>(
      kNtdll, "NtDuplicateObject",
      [](auto original, HANDLE from, HANDLE source, HANDLE to, HANDLE* copy, ACCESS_MASK access,
         ULONG attributes, ULONG options) {
        // Only a copy within this process can be followed, and only when it is named by the
        // pseudo-handle; everything else goes through unchanged.
        const bool local = from == NtCurrentProcess() && to == NtCurrentProcess();
        const std::shared_ptr<File> file = local ? FileOf(source) : nullptr;
        if (!file) return original(from, source, to, copy, access, attributes, options);
        // DUPLICATE_CLOSE_SOURCE is held back here and carried out below by NtClose, whether or
        // not the copy succeeded.
        const NTSTATUS status = original(from, source, to, copy, 0, 0, DUPLICATE_SAME_ACCESS);
        if (NT_SUCCESS(status)) AdoptHandle(*copy, file);
        if (options & DUPLICATE_CLOSE_SOURCE) NtClose(source);
        return status;
      }));
  hooks.push_back(Intercept<decltype(NtQueryObject)>(
      kNtdll, "NtQueryObject",
      [](auto original, HANDLE handle, auto info_class, void* buffer, ULONG length, ULONG* needed) {
        const std::shared_ptr<File> file = FileOf(handle);
        if (file && info_class == ObjectNameInformation) {
          const Exclusive exclusive;
          return ReplyName(file->Name(), buffer, length, needed);
        }
        // The structure for this class starts with the type's name as a UNICODE_STRING, so the
        // same reply fits. Its other fields are not filled in.
        if (file && info_class == ObjectTypeInformation) {
          return ReplyName(L"File", buffer, length, needed);
        }
        return original(handle, info_class, buffer, length, needed);
      }));
}

void InterceptWaits(std::vector<Hook>& hooks) {
  hooks.push_back(Intercept<decltype(NtWaitForSingleObject)>(
      kNtdll, "NtWaitForSingleObject", [](auto original, HANDLE handle, auto... rest) {
        // Must come before the wait: a caller reads its status block once the wait returns, and
        // until delivery that block says STATUS_PENDING.
        DeliverResult(handle);
        return original(handle, rest...);
      }));
  hooks.push_back(Intercept<NTSTATUS NTAPI(ULONG, const HANDLE*, BOOLEAN, BOOLEAN, LARGE_INTEGER*)>(
      kNtdll, "NtWaitForMultipleObjects",
      [](auto original, ULONG count, const HANDLE* handles, auto... rest) {
        // Goes through the whole array, even when the caller waits for just one of the handles.
        for (const HANDLE handle : std::span{handles, count}) DeliverResult(handle);
        return original(count, handles, rest...);
      }));
}

// The order matters where several flags are set: a CD drive with removable media must come out as
// DRIVE_CDROM, and a remote device as DRIVE_REMOTE whatever its type.
UINT DriveType(const Device& device) {
  if (device.characteristics & FILE_REMOTE_DEVICE) return DRIVE_REMOTE;
  if (device.device_type == FILE_DEVICE_CD_ROM) return DRIVE_CDROM;
  return device.characteristics & FILE_REMOVABLE_MEDIA ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// Wine answers these from its own name space and its own kinds of device.
void InterceptDriveCalls(Machine& pc, std::vector<Hook>& hooks) {
  hooks.push_back(Intercept<decltype(GetLogicalDrives)>(
      L"kernelbase.dll", "GetLogicalDrives", [&pc](auto original) {
        // The lambda confines WineListsFolders to the original call. Without it, Wine's own look
        // into the folder of drive letters would be refused as unserved.
        DWORD drives = [&] {
          const WineListsFolders its_own;
          return original();
        }();
        for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
          if (pc.names().LinkTarget(base::Format(L"\\??\\%c:", letter))) {
            // Bit 0 stands for A, so a link for E: sets bit 4, 0x10. Wine's own drives keep their
            // bits.
            drives |= 1 << (letter - L'A');
          }
        }
        return drives;
      }));
  hooks.push_back(Intercept<decltype(GetDriveTypeW)>(
      L"kernelbase.dll", "GetDriveTypeW", [&pc](auto original, const wchar_t* root) -> UINT {
        const std::wstring path = root != nullptr ? root : L"";
        const auto [device, rest] =
            pc.names().Resolve(L"\\??\\" + (path.starts_with(L"\\\\?\\") ? path.substr(4) : path));
        if (!device) return original(root);
        // "E:\" leaves "\" on the device and "E:" leaves nothing, and both count as roots.
        // "E:\folder\" leaves "\folder\" and gets DRIVE_NO_ROOT_DIR.
        const bool is_root = rest == L"\\" || (rest.empty() && path.ends_with(L':'));
        return is_root ? DriveType(*device) : DRIVE_NO_ROOT_DIR;
      }));
}

}  // namespace

// Some hooks keep references to the machine and its names, so this object must be gone before they
// are.
SystemCalls::SystemCalls(Machine& pc) {
  InterceptHandleCalls(hooks_);
  InterceptWaits(hooks_);
  InterceptOpens(hooks_);
  InterceptFileCalls(hooks_);
  InterceptUnservedCalls(pc.names(), hooks_);
  InterceptDriveCalls(pc, hooks_);
}

// Refusal derives from std::exception and has to be caught first, or every refusal would be
// reported as a failure of the machine.
NTSTATUS Guarded(const std::function<NTSTATUS()>& action) {
  try {
    return action();
  } catch (const Refusal& refusal) {
    return refusal.status();
  } catch (const std::exception& error) {
    ReportProblem(base::Format(L"the machine failed: %S", error.what()));
    return STATUS_INTERNAL_ERROR;
  }
}

NTSTATUS Complete(const Completion& completion, NTSTATUS status, ULONG_PTR information, bool pend) {
  constexpr ULONG kErrorSeverity = 0xC0000000;
  // Both top bits must be set. A warning such as STATUS_BUFFER_OVERFLOW, 0x80000005, has only the
  // upper one, so it is no error and keeps its byte count.
  const bool is_error = (status & kErrorSeverity) == kErrorSeverity;
  IO_STATUS_BLOCK result{};
  result.Status = status;
  result.Information = is_error ? 0 : information;

  // A caller with an event learns from it when the call is done, so its result can be written at
  // once. Without one, the result is held back until a wait on the handle.
  const bool deferred = pend && completion.event == nullptr;
  DeferResult(completion.handle, deferred ? completion.io : nullptr, result);
  completion.io->Information = deferred ? 0 : result.Information;
  if (deferred) {
    completion.io->Status = STATUS_PENDING;
  } else if (pend || !is_error) {
    // Reached by pended results with an event, errors included, and by immediate successes and
    // warnings. The status is written before the event is set, so that a thread woken by it finds
    // the result.
    completion.io->Status = status;
    if (completion.event != nullptr) SetEvent(completion.event);
  }
  return pend ? STATUS_PENDING : status;
}

}  // namespace machine
