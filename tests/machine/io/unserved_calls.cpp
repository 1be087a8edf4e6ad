// The native calls that the machine does not serve. Given one of its handles or names, Wine would
// answer them about an event or about its own name space, and a test would pass on that answer:
// such a call fails the test instead.
#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

thread_local int wine_lists_folders = 0;

NTSTATUS Unserved(const char* function, const std::wstring& name) {
  ReportProblem(base::Format(L"the machine does not serve %S on %s", function, name.c_str()));
  return STATUS_NOT_IMPLEMENTED;
}

// A function's name as a template argument, so that each function gets a hook of its own.
template <size_t kSize>
struct FunctionName {
  constexpr FunctionName(const char (&name)[kSize]) { std::copy_n(name, kSize, text); }  // NOLINT
  char text[kSize];
};

// `kHandle` is the position of the file handle among the arguments.
template <typename Function, FunctionName kName, size_t kHandle = 0>
Hook Refuse() {
  return Intercept<Function>(kNtdll, kName.text, [](auto original, auto... arguments) {
    const HANDLE handle = std::get<kHandle>(std::tuple{arguments...});
    if (const std::shared_ptr<File> file = handle != nullptr ? FileOf(handle) : nullptr) {
      const Exclusive exclusive;
      return Unserved(kName.text, file->Name());
    }
    return original(arguments...);
  });
}

using Scatter = NTSTATUS NTAPI(HANDLE, HANDLE, PIO_APC_ROUTINE, void*, IO_STATUS_BLOCK*,
                               FILE_SEGMENT_ELEMENT*, ULONG, LARGE_INTEGER*, ULONG*);
using QueryEa = NTSTATUS NTAPI(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, BOOLEAN, void*, ULONG,
                               ULONG*, BOOLEAN);
using SetEa = NTSTATUS NTAPI(HANDLE, IO_STATUS_BLOCK*, void*, ULONG);
using Notify = NTSTATUS NTAPI(HANDLE, HANDLE, PIO_APC_ROUTINE, void*, IO_STATUS_BLOCK*, void*,
                              ULONG, ULONG, BOOLEAN);
using Cancel = NTSTATUS NTAPI(HANDLE, IO_STATUS_BLOCK*);
using CreateSection = NTSTATUS NTAPI(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, LARGE_INTEGER*,
                                     ULONG, ULONG, HANDLE);
using OpenDirectory = NTSTATUS NTAPI(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);

// Wine's folders of the object name space hold none of the machine's devices and links.
Hook RefuseMachineFolders(const Names& names) {
  return Intercept<OpenDirectory>(
      kNtdll, "NtOpenDirectoryObject",
      [&names](auto original, HANDLE* folder, ACCESS_MASK access, OBJECT_ATTRIBUTES* object) {
        if (wine_lists_folders == 0 && object != nullptr && object->RootDirectory == nullptr &&
            object->ObjectName != nullptr) {
          const std::wstring name{base::ToView(*object->ObjectName)};
          if (names.HoldsNamesIn(name)) return Unserved("NtOpenDirectoryObject", name);
        }
        return original(folder, access, object);
      });
}

}  // namespace

WineListsFolders::WineListsFolders() { ++wine_lists_folders; }
WineListsFolders::~WineListsFolders() { --wine_lists_folders; }

void InterceptUnservedCalls(const Names& names, std::vector<Hook>& hooks) {
  hooks.insert(hooks.end(),
               {Refuse<Scatter, "NtReadFileScatter">(), Refuse<Scatter, "NtWriteFileGather">(),
                Refuse<QueryEa, "NtQueryEaFile">(), Refuse<SetEa, "NtSetEaFile">(),
                Refuse<Notify, "NtNotifyChangeDirectoryFile">(), Refuse<Cancel, "NtCancelIoFile">(),
                Refuse<CreateSection, "NtCreateSection", 6>(), RefuseMachineFolders(names)});
}

}  // namespace machine
