#include "sdk/storage/native/process_object.h"

#include "base/arithmetic.h"
#include "base/bytes.h"
#include "base/pages.h"
#include "base/text.h"

namespace windows_system {
namespace {

constexpr size_t kFirstListSize = 4232;
constexpr size_t kPageSize = 4096;

bool RunsUnderWow64() {
  const auto query = base::FindFunction<BOOL WINAPI(HANDLE, BOOL*)>(
      GetModuleHandleW(L"kernel32.dll"), "IsWow64Process");
  BOOL wow64 = FALSE;
  return query != nullptr && query(NtCurrentProcess(), &wow64) && wow64;
}

// Empty on failure.
base::Pages ReadProcessList() {
  for (size_t size = kFirstListSize;;) {
    base::Pages list{size};
    if (!list) return {};
    ULONG needed = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemProcessInformation, list.data(), size, &needed);
    if (NT_SUCCESS(status)) return list;
    if (status != STATUS_INFO_LENGTH_MISMATCH) return {};
    size = needed > size ? base::RoundDown<size_t>(needed, kPageSize) + kPageSize : 2 * size;
  }
}

}  // namespace

CNativeProcessObject::CNativeProcessObject() : CProcessObject(RunsUnderWow64()) {}

bool CNativeProcessObject::FindProcessId(const UNICODE_STRING& image_name, DWORD* id) const {
  if (id == nullptr) return false;
  const base::Pages list = ReadProcessList();
  base::ByteReader reader{list.bytes()};
  for (uint64_t offset = 0;;) {
    const auto process = reader.At<SYSTEM_PROCESS_INFORMATION>(offset);
    // The system puts the name inside the list; a list whose name points elsewhere is refused.
    const uintptr_t at = reinterpret_cast<uintptr_t>(process.ImageName.Buffer) -
                         reinterpret_cast<uintptr_t>(list.data());
    const std::wstring name = process.ImageName.Length == 0
                                  ? std::wstring{}
                                  : reader.TextAt(at, process.ImageName.Length);
    UNICODE_STRING counted{};
    if (!reader.ok() || !NT_SUCCESS(base::ToUnicodeString(name, &counted))) return false;
    if (RtlEqualUnicodeString(&counted, &image_name, TRUE)) {
      *id = HandleToULong(process.UniqueProcessId);
      return true;
    }
    if (process.NextEntryOffset == 0) return false;
    offset += process.NextEntryOffset;
  }
}

bool CNativeProcessObject::FindProcessIdByName(const wchar_t* image_name, DWORD* id) const {
  UNICODE_STRING counted{};
  return image_name != nullptr && NT_SUCCESS(base::ToUnicodeString(image_name, &counted)) &&
         FindProcessId(counted, id);
}

}  // namespace windows_system
