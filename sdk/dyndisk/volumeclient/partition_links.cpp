#include "sdk/dyndisk/volumeclient/partition_links.h"

#include <optional>

#include "base/bytes.h"
#include "base/text.h"
#include "sdk/storage/native/native_calls.h"

namespace storage {
namespace {

constexpr std::wstring_view kPrefix = L"Partition";

struct DirectoryEntry {
  OBJECT_DIRECTORY_INFORMATION information;
  uint8_t texts[4096 - sizeof information];
};

struct EntryNames {
  std::wstring name;
  std::wstring type;
};

// The system puts both texts behind the entry; an entry whose text lies anywhere else is passed
// over.
std::optional<EntryNames> NamesOf(const DirectoryEntry& entry) {
  const base::ByteSpan answer = base::BytesOf(entry);
  base::ByteReader reader{answer};
  const auto text = [&](const UNICODE_STRING& counted) {
    const uintptr_t at =
        reinterpret_cast<uintptr_t>(counted.Buffer) - reinterpret_cast<uintptr_t>(answer.data());
    return counted.Length == 0 ? std::wstring{} : reader.TextAt(at, counted.Length);
  };
  EntryNames names{text(entry.information.Name), text(entry.information.TypeName)};
  if (!reader.ok()) return std::nullopt;
  return names;
}

std::wstring Resolve(const std::wstring& directory, const EntryNames& entry) {
  const std::wstring path = directory + L'\\' + entry.name;
  base::UniqueHandle link;
  std::wstring target;
  const bool resolved = entry.type == L"SymbolicLink" &&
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

    const std::optional<EntryNames> names = NamesOf(entry);
    if (!names) continue;
    const std::wstring_view name = names->name;
    if (name.size() <= kPrefix.size() || !name.starts_with(kPrefix)) continue;
    if (name[kPrefix.size()] == L'0') {
      if (whole_disk) *whole_disk = Resolve(directory, *names);
      if (!partitions) return STATUS_SUCCESS;
    } else if (partitions) {
      partitions->push_back(Resolve(directory, *names));
    }
  }
}

}  // namespace storage
