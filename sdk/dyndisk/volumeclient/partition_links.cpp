#include "sdk/dyndisk/volumeclient/partition_links.h"

#include "base/text.h"
#include "sdk/storage/native/native_calls.h"

namespace storage {
namespace {

constexpr std::wstring_view kPrefix = L"Partition";

struct DirectoryEntry {
  OBJECT_DIRECTORY_INFORMATION information;
  uint8_t texts[4096 - sizeof information];
};

std::wstring Resolve(const std::wstring& directory, const OBJECT_DIRECTORY_INFORMATION& entry) {
  const std::wstring path = directory + L'\\' + std::wstring{base::ToView(entry.Name)};
  base::UniqueHandle link;
  std::wstring target;
  const bool resolved = base::ToView(entry.TypeName) == L"SymbolicLink" &&
                        NT_SUCCESS(windows_system::OpenSymbolicLink(path, &link)) &&
                        NT_SUCCESS(windows_system::ReadSymbolicLink(link.get(), &target));
  return resolved ? target : path;
}

}  // namespace

NTSTATUS EnumeratePartitionLinks(const std::wstring& directory, std::wstring* whole_disk,
                                 std::vector<std::wstring>* partitions) {
  base::UniqueHandle handle;
  RETURN_IF_FAILED(
      NtOpenDirectoryObject(handle.put(), DIRECTORY_QUERY, base::ObjectName{directory}.get()));
  DirectoryEntry entry{};
  for (ULONG index = 0;; ++index) {
    ULONG context = index;
    const NTSTATUS status = NtQueryDirectoryObject(handle.get(), &entry, sizeof entry,
                                                   /*single_entry=*/TRUE, FALSE, &context, nullptr);
    if (status == STATUS_BUFFER_TOO_SMALL) continue;
    if (status != STATUS_SUCCESS) return STATUS_SUCCESS;

    const std::wstring_view name = base::ToView(entry.information.Name);
    if (name.size() <= kPrefix.size() || !name.starts_with(kPrefix)) continue;
    if (name[kPrefix.size()] == L'0') {
      if (whole_disk) *whole_disk = Resolve(directory, entry.information);
      if (!partitions) return STATUS_SUCCESS;
    } else if (partitions) {
      partitions->push_back(Resolve(directory, entry.information));
    }
  }
}

}  // namespace storage
