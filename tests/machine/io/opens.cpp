// The native calls that take a name.
#include <cwctype>

#include "base/handle.h"
#include "base/text.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

constexpr int kMostReparses = 32;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Has Wine do the same with a name of its own.
using PassOn = std::function<NTSTATUS(OBJECT_ATTRIBUTES*)>;

// Wine's MoveFile reads the attributes of a file without asking for the right to.
thread_local bool inside_move = false;

template <typename Function>
Hook InterceptMove(const char* name) {
  return Intercept<Function>(L"kernelbase.dll", name, [](auto original, auto... arguments) {
    inside_move = true;
    const BOOL moved = original(arguments...);
    inside_move = false;
    return moved;
  });
}

bool IsValid(const OpenRequest& request) {
  const ULONG options = request.options;
  const bool is_folder = options & FILE_DIRECTORY_FILE;
  return request.disposition <= FILE_MAXIMUM_DISPOSITION && (request.share & ~kShareAll) == 0 &&
         (options & kSynchronous) != kSynchronous &&
         (!(options & kSynchronous) || (request.access & SYNCHRONIZE)) &&
         (!(options & FILE_DELETE_ON_CLOSE) || (request.access & DELETE)) &&
         !(is_folder && (Overwrites(request) || (options & FILE_NON_DIRECTORY_FILE))) &&
         !((options & FILE_NO_INTERMEDIATE_BUFFERING) && (request.access & FILE_APPEND_DATA));
}

ACCESS_MASK MapGeneric(ACCESS_MASK access) {
  constexpr std::pair<ACCESS_MASK, ACCESS_MASK> kRights[] = {
      {GENERIC_READ, FILE_GENERIC_READ},
      {GENERIC_WRITE, FILE_GENERIC_WRITE},
      {GENERIC_EXECUTE, FILE_GENERIC_EXECUTE},
      {GENERIC_ALL | MAXIMUM_ALLOWED, FILE_ALL_ACCESS}};
  for (const auto& [generic, specific] : kRights) {
    if (access & generic) access = (access & ~generic) | specific;
  }
  return access;
}

// Wine has a disk of its own, which the machine does not have.
bool NamesADisk(const std::wstring& path) {
  for (const std::wstring_view prefix : {L"\\Device\\Harddisk", L"\\??\\PhysicalDrive"}) {
    if (base::StartsWithIgnoreCase(path, prefix) && std::iswdigit(path.c_str()[prefix.size()])) {
      return true;
    }
  }
  return false;
}

// A name as the caller gave it: whole, or relative to a file of the machine's.
struct GivenName {
  std::wstring whole;
  std::shared_ptr<const File> root{};
  std::wstring relative{};
};

// Nothing for a name that is relative to one of Wine's handles.
std::optional<GivenName> NameOf(const OBJECT_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->ObjectName == nullptr) return std::nullopt;
  std::wstring name{base::ToView(*attributes->ObjectName)};
  if (attributes->RootDirectory == nullptr) return GivenName{std::move(name)};
  std::shared_ptr<const File> root = FileOf(attributes->RootDirectory);
  if (!root) return std::nullopt;
  const Exclusive exclusive;
  const bool joins = name.empty() || name.starts_with(L':') || root->Name().ends_with(L'\\');
  return GivenName{root->Name() + (joins ? L"" : L"\\") + name, std::move(root), std::move(name)};
}

// STATUS_REPARSE when the device has put another name in `*next`.
NTSTATUS OpenOn(Device& device, OpenRequest request, HANDLE* handle, IO_STATUS_BLOCK* io,
                std::wstring* next) {
  if (!IsValid(request)) return STATUS_INVALID_PARAMETER;
  request.access = MapGeneric(request.access) | (inside_move ? FILE_READ_ATTRIBUTES : 0);
  Machine& pc = *Machine::Current();
  Call call{Op::kOpen, device.name() + request.path, request.options};
  const NTSTATUS verdict = pc.faults().Strike(call);

  const Exclusive exclusive;
  const NTSTATUS status = !NT_SUCCESS(verdict) ? verdict : Guarded([&] {
    try {
      *handle = NewHandle(device.Open(request));
      return STATUS_SUCCESS;
    } catch (const Reparse& reparse) {
      *next = reparse.path;
      return STATUS_REPARSE;
    }
  });
  call.status = status;
  pc.record().Add(std::move(call));
  if (status != STATUS_SUCCESS) return status;
  return Complete({*handle, io}, status, request.outcome, verdict == STATUS_PENDING);
}

NTSTATUS Open(OBJECT_ATTRIBUTES* attributes, OpenRequest request, HANDLE* handle,
              IO_STATUS_BLOCK* io, const PassOn& pass_on) {
  const std::optional<GivenName> given = NameOf(attributes);
  if (!given) return pass_on(attributes);
  std::wstring name = given->whole;
  for (int reparses = 0; reparses < kMostReparses; ++reparses) {
    const auto [device, path] = Machine::Current()->names().Resolve(name);
    if (!device && NamesADisk(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!device) return pass_on(path == given->whole ? attributes : base::ObjectName{path}.get());
    request.path = path;
    const bool within = reparses == 0 && given->root && &given->root->device() == device.get();
    request.within = within ? given->root : nullptr;
    request.relative = within ? given->relative : L"";
    const NTSTATUS status = OpenOn(*device, request, handle, io, &name);
    if (status != STATUS_REPARSE) return status;
  }
  return STATUS_REPARSE_POINT_NOT_RESOLVED;
}

// For the calls that open a file only for a moment.
NTSTATUS WithFile(OBJECT_ATTRIBUTES* attributes, ACCESS_MASK access, ULONG options,
                  const PassOn& pass_on, const std::function<NTSTATUS(File&)>& use) {
  base::UniqueHandle handle;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      Open(attributes, {.access = access, .share = kShareAll, .options = options}, handle.put(),
           &io, pass_on);
  if (!handle) return status;
  const Exclusive exclusive;
  return Guarded([&] { return use(*FileOf(handle.get())); });
}

template <typename Information>
Hook InterceptQuery(const char* name, ULONG info_class) {
  return Intercept<NTSTATUS NTAPI(OBJECT_ATTRIBUTES*, Information*)>(
      kNtdll, name, [info_class](auto original, OBJECT_ATTRIBUTES* attributes, Information* info) {
        return WithFile(
            attributes, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT,
            [&](auto* other) { return original(other, info); },
            [&](File& file) {
              Answer answer{{reinterpret_cast<uint8_t*>(info), sizeof *info}};
              return file.QueryInformation(info_class, answer);
            });
      });
}

}  // namespace

void InterceptOpens(std::vector<Hook>& hooks) {
  hooks.push_back(InterceptMove<decltype(MoveFileExW)>("MoveFileExW"));
  hooks.push_back(InterceptMove<decltype(MoveFileWithProgressW)>("MoveFileWithProgressW"));
  hooks.push_back(Intercept<decltype(NtCreateFile)>(
      kNtdll, "NtCreateFile",
      [](auto original, HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* name,
         IO_STATUS_BLOCK* io, LARGE_INTEGER* allocation, ULONG attributes, ULONG share,
         ULONG disposition, ULONG options, auto... extended) {
        return Open(name, {{}, access, share, disposition, options, attributes}, handle, io,
                    [&](auto* other) {
                      return original(handle, access, other, io, allocation, attributes, share,
                                      disposition, options, extended...);
                    });
      }));
  hooks.push_back(Intercept<decltype(NtOpenFile)>(
      kNtdll, "NtOpenFile",
      [](auto original, HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* name,
         IO_STATUS_BLOCK* io, ULONG share, ULONG options) {
        return Open(name, {{}, access, share, FILE_OPEN, options}, handle, io, [&](auto* other) {
          return original(handle, access, other, io, share, options);
        });
      }));
  hooks.push_back(Intercept<decltype(NtDeleteFile)>(
      kNtdll, "NtDeleteFile", [](auto original, OBJECT_ATTRIBUTES* name) {
        return WithFile(name, DELETE, FILE_DELETE_ON_CLOSE, original,
                        [](File&) { return STATUS_SUCCESS; });
      }));
  hooks.push_back(
      InterceptQuery<FILE_BASIC_INFORMATION>("NtQueryAttributesFile", FileBasicInformation));
  hooks.push_back(InterceptQuery<FILE_NETWORK_OPEN_INFORMATION>("NtQueryFullAttributesFile",
                                                                FileNetworkOpenInformation));
}

}  // namespace machine
