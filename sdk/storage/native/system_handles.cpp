#include "sdk/storage/native/system_handles.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/text.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/symbolic_links.h"

namespace FileFunctions {
namespace {

using basement::CUString;
using namespace windows_system;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

// The number that the type "File" has, from one Windows to another.
constexpr BYTE kFileTypeNumbers[] = {23, 26, 28};
constexpr size_t kNameReplySize = 4096;
// A name of the longest kind, with its counted string in front.
constexpr size_t kMaxReplySize =
    sizeof(UNICODE_STRING) + (base::kMaxNtTextLength + 1) * sizeof(wchar_t);

bool IsTooSmall(NTSTATUS status) {
  return status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL ||
         status == STATUS_INFO_LENGTH_MISMATCH;
}

bool MayBeSystemFile(const SYSTEM_HANDLE_ENTRY& entry, DWORD system_process) {
  return entry.OwnerPid == system_process &&
         std::ranges::count(kFileTypeNumbers, entry.ObjectType) != 0;
}

// The replies for the name and for the type both begin with the counted text, which the system puts
// behind it; one that points anywhere else is not followed. A reply that does not fit grows the
// buffer. Empty on failure.
std::wstring QueryObjectText(HANDLE object, OBJECT_INFORMATION_CLASS info_class,
                             base::Bytes& reply) {
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(object, info_class, reply.data(), reply.size(), &needed);
    if (NT_SUCCESS(status)) break;
    if (!IsTooSmall(status) || reply.size() >= kMaxReplySize) return {};
    try {
      reply.resize(std::min(std::max<size_t>(needed, 2 * reply.size()), kMaxReplySize));
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  base::ByteReader reader{reply};
  const auto counted = reader.Read<UNICODE_STRING>();
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(counted.Buffer) - reinterpret_cast<uintptr_t>(reply.data());
  std::wstring text = counted.Length == 0 ? std::wstring{} : reader.TextAt(offset, counted.Length);
  return reader.ok() ? text : std::wstring{};
}

bool Matches(std::wstring_view object_name, HandleMatch match, std::wstring_view name) {
  if (match == HandleMatch::kDevicePath) return base::EqualsIgnoreCase(object_name, name);
  return !object_name.empty() &&
         base::EqualsIgnoreCase(LastComponent(object_name), LastComponent(name));
}

// The path as open files are named: with the volume's device in place of the link to it.
std::wstring DevicePathOf(std::wstring_view nt_path) {
  for (size_t end = nt_path.find(L'\\', 1); end != nt_path.npos;
       end = nt_path.find(L'\\', end + 1)) {
    const std::wstring head{nt_path.substr(0, end)};
    const auto target = FollowSymbolicLinks(head);
    if (target && target != head && target->starts_with(kDevicePrefix)) {
      return *target + std::wstring{nt_path.substr(end)};
    }
  }
  return std::wstring{nt_path};
}

}  // namespace

NTSTATUS FindFileHandles(const HandleTable& table, base::UniqueHandle* file, ACCESS_MASK access,
                         bool same_access, HandleMatch match, const CUString& name) {
  if (file == nullptr || name.IsEmpty()) return kErrors.InvalidParameter();
  file->reset();
  base::Bytes reply;
  try {
    reply.resize(kNameReplySize);
  } catch (const std::bad_alloc&) {
    return kErrors.OutOfMemory();
  }

  const DWORD system_process = SystemProcessId();
  NTSTATUS outcome = STATUS_OBJECT_NAME_NOT_FOUND;
  for (const SYSTEM_HANDLE_ENTRY& entry : table) {
    if (!MayBeSystemFile(entry, system_process)) continue;
    base::UniqueHandle copy;
    const NTSTATUS status = NtDuplicateObject(
        SystemProcessHandle(), ULongToHandle(entry.HandleValue), NtCurrentProcess(), copy.put(),
        access, 0, same_access ? DUPLICATE_SAME_ACCESS : 0);
    if (!NT_SUCCESS(status)) {
      outcome = status;
    } else if (QueryObjectText(copy.get(), ObjectTypeInformation, reply) == L"File" &&
               Matches(QueryObjectText(copy.get(), ObjectNameInformation, reply), match, name)) {
      *file = std::move(copy);
      return STATUS_SUCCESS;
    }
  }
  return outcome;
}

NTSTATUS FindFileHandleByName(base::UniqueHandle* file, const CUString& name, ACCESS_MASK access,
                              bool same_access, const CSystemObject& system) {
  if (file == nullptr || name.IsEmpty()) {
    return storage::ErrorsOf(storage::SourceFile::kHandleSearch).InvalidParameter();
  }
  HandleTable table;
  if (!system.QueryHandleTable(&table)) return STATUS_UNSUCCESSFUL;
  const HandleMatch match =
      name.Contains(L"\\") ? HandleMatch::kDevicePath : HandleMatch::kFileName;
  return FindFileHandles(table, file, access, same_access, match, DevicePathOf(name));
}

}  // namespace FileFunctions
