#include "sdk/storage/native/directory_listing.h"

#include <algorithm>
#include <cstddef>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"

namespace FileFunctions {
namespace {

using basement::CUString;
using namespace windows_system;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

constexpr size_t kListingBufferSize = 64 * base::kKiB;

// The wildcards that match as those of DOS do.
constexpr wchar_t kDosStar = L'<';
constexpr wchar_t kDosQuestionMark = L'>';
constexpr wchar_t kDosDot = L'"';

struct RawEntry {
  std::wstring name;
  ULONG attributes;
};

// Leaves out an entry that is cut off.
std::vector<RawEntry> ParseEntries(base::ByteSpan reply) {
  using Record = FILE_BOTH_DIR_INFORMATION;
  std::vector<RawEntry> entries;
  base::ByteReader reader{reply};
  for (uint64_t offset = 0;;) {
    const auto next = reader.At<ULONG>(offset + offsetof(Record, NextEntryOffset));
    const auto length = reader.At<ULONG>(offset + offsetof(Record, FileNameLength));
    RawEntry entry{reader.TextAt(offset + offsetof(Record, FileName), length),
                   reader.At<ULONG>(offset + offsetof(Record, FileAttributes))};
    if (reader.ok()) entries.push_back(std::move(entry));
    if (!reader.ok() || next == 0) return entries;
    offset += next;
  }
}

bool Shows(const ListingFilter& filter, const RawEntry& entry) {
  const bool dot_folder =
      (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.name.starts_with(L'.');
  return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (!dot_folder || filter.keep_dot_folders) &&
         (filter.attribute_mask == 0 || (entry.attributes & filter.attribute_mask) != 0);
}

// Gives at least one entry, or fails.
NTSTATUS QueryEntries(HANDLE folder, base::MutableByteSpan buffer, UNICODE_STRING* pattern,
                      bool restart, std::vector<RawEntry>* entries) {
  IO_STATUS_BLOCK io{};
  NTSTATUS status =
      NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer.data(), buffer.size(),
                           FileBothDirectoryInformation, FALSE, pattern, restart);
  status = AwaitCompletion(folder, status, io);
  if (status != STATUS_BUFFER_OVERFLOW) RETURN_IF_FAILED(status);
  *entries = ParseEntries(buffer.first(std::min<size_t>(io.Information, buffer.size())));
  return entries->empty() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

CUString ToNativeWildcards(const CUString& pattern) {
  if (pattern == L"*.*") return L"*";
  const std::wstring_view dos = pattern;
  std::wstring native{dos};
  for (size_t index = 0; index < dos.size(); ++index) {
    const wchar_t next = index + 1 < dos.size() ? dos[index + 1] : L'\0';
    if (dos[index] == L'?') native[index] = kDosQuestionMark;
    if (dos[index] == L'*' && next == L'.') native[index] = kDosStar;
    if (dos[index] == L'.' && (next == L'?' || next == L'*')) native[index] = kDosDot;
  }
  return native;
}

NTSTATUS ListDirectory(HANDLE folder, base::MutableByteSpan work_buffer,
                       std::vector<CFileObject>* files, const CUString& prefix,
                       const ListingFilter& filter) {
  if (files == nullptr) return kErrors.InvalidParameter();
  files->clear();
  const CUString pattern = ToNativeWildcards(filter.pattern.IsEmpty() ? L"*" : filter.pattern);
  UNICODE_STRING counted{};
  RETURN_IF_FAILED(base::ToUnicodeString(pattern, &counted));

  for (bool first = true;; first = false) {
    std::vector<RawEntry> entries;
    const NTSTATUS status =
        QueryEntries(folder, work_buffer, first ? &counted : nullptr, first, &entries);
    if (status == STATUS_NO_MORE_FILES || status == STATUS_NO_SUCH_FILE) return STATUS_SUCCESS;
    RETURN_IF_FAILED(kErrors.Check(status));
    for (const RawEntry& entry : entries) {
      if (Shows(filter, entry)) files->emplace_back(prefix + entry.name, entry.attributes);
      if (basement::IsCancelled()) return kErrors.Aborted();
    }
  }
}

NTSTATUS ListFolder(std::vector<CFileObject>* files, const CUString& folder,
                    const ListingFilter& filter) {
  if (files == nullptr) return kErrors.InvalidParameter();
  files->clear();
  CUString nt_path;
  RETURN_IF_FAILED(ToNtPathString(folder, &nt_path));
  nt_path = AsFolder(nt_path);

  const base::Pages buffer{kListingBufferSize};
  if (!buffer) return kErrors.OutOfMemory();
  base::UniqueHandle handle;
  RETURN_IF_FAILED(kErrors.Check(OpenNtPath(nt_path, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                            kBackupFolderOptions, &handle)));
  return ListDirectory(handle.get(), buffer.bytes(), files, nt_path, filter);
}

}  // namespace FileFunctions
