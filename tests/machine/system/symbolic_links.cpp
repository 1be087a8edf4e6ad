/*
 * Serves symbolic link objects out of the machine's names by hooking three native calls. Opening a
 * known link yields a handle to an OpenLink, and the query hook recognises that handle and reads
 * the target from it. Names and handles that the machine does not know go to the original calls.
 * The third hook answers for the drive map of a process.
 */
#include "tests/machine/system/symbolic_links.h"

#include "base/text.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

// Being a File, it can be given out by NewHandle and found again by FileOf. It keeps its own copy
// of the target, taken when the link was opened.
class OpenLink : public File {
 public:
  OpenLink(const std::wstring& name, std::wstring target)
      : File(std::make_shared<Device>(name), {}), target_(std::move(target)) {}

  NTSTATUS ReadTarget(UNICODE_STRING* target, ULONG* needed) const {
    const ULONG length = target_.size() * sizeof(wchar_t);
    // The size reported includes a terminator, but none is written or required: a target of 5
    // characters reports 12 bytes and fits in 10. It is set before the check, so that a caller
    // with too small a buffer learns it.
    if (needed != nullptr) *needed = length + sizeof(wchar_t);
    if (length > target->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    target_.copy(target->Buffer, target_.size());
    target->Length = static_cast<USHORT>(length);
    return STATUS_SUCCESS;
  }

 private:
  std::wstring target_;
};

}  // namespace

SymbolicLinks::SymbolicLinks(Machine& pc) {
  hooks_.push_back(Intercept<decltype(NtOpenSymbolicLinkObject)>(
      L"ntdll.dll", "NtOpenSymbolicLinkObject",
      [&pc](auto original, HANDLE* link, ACCESS_MASK access,
            OBJECT_ATTRIBUTES* object) -> NTSTATUS {
        if (object->RootDirectory != nullptr) return original(link, access, object);
        const std::wstring name{base::ToView(*object->ObjectName)};
        if (const auto target = pc.names().LinkTarget(name)) {
          *link = NewHandle(std::make_shared<OpenLink>(name, *target));
          return STATUS_SUCCESS;
        }
        // The name exists in the machine but is a device rather than a link, so the original must
        // not be asked about it.
        if (pc.names().Resolve(name).device) return STATUS_OBJECT_TYPE_MISMATCH;
        return original(link, access, object);
      }));

  hooks_.push_back(Intercept<decltype(NtQuerySymbolicLinkObject)>(
      L"ntdll.dll", "NtQuerySymbolicLinkObject",
      [](auto original, HANDLE handle, UNICODE_STRING* target, ULONG* needed) -> NTSTATUS {
        const auto link = std::dynamic_pointer_cast<OpenLink>(FileOf(handle));
        return link ? link->ReadTarget(target, needed) : original(handle, target, needed);
      }));

  hooks_.push_back(Intercept<decltype(NtQueryInformationProcess)>(
      L"ntdll.dll", "NtQueryInformationProcess",
      [&pc](auto original, HANDLE process, PROCESSINFOCLASS info_class, void* info, ULONG length,
            ULONG* returned) -> NTSTATUS {
        if (info_class != ProcessDeviceMap) {
          return original(process, info_class, info, length, returned);
        }
        if (!pc.version().AtLeast(Windows::k2000)) return STATUS_INVALID_INFO_CLASS;
        // The size must match exactly, not just suffice. Only the mask of drives is filled in; the
        // rest of the structure is zero.
        if (length != sizeof(PROCESS_DEVICEMAP_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
        *static_cast<PROCESS_DEVICEMAP_INFORMATION*>(info) = {GetLogicalDrives(), {}};
        if (returned != nullptr) *returned = length;
        return STATUS_SUCCESS;
      }));
}

}  // namespace machine
