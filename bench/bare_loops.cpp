#include "bench/bare_loops.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/bytes.h"
#include "base/pages.h"
#include "base/text.h"
#include "tests/support/test.h"

namespace bench {
namespace {

constexpr ACCESS_MASK kFullAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;

IO_STATUS_BLOCK io;

base::UniqueHandle Open(std::wstring_view path, ACCESS_MASK access, ULONG options = kFileOptions,
                        ULONG disposition = FILE_OPEN) {
  base::UniqueHandle handle;
  REQUIRE(NtCreateFile(handle.put(), access | SYNCHRONIZE, base::ObjectName{path}.get(), &io,
                       nullptr, 0, FILE_SHARE_VALID_FLAGS, disposition,
                       options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) == STATUS_SUCCESS);
  return handle;
}

template <typename Info>
Info Query(HANDLE file, FILE_INFORMATION_CLASS info_class) {
  Info info{};
  NtQueryInformationFile(file, &io, &info, sizeof info, info_class);
  return info;
}

template <typename Info>
void Set(HANDLE file, FILE_INFORMATION_CLASS info_class, Info info) {
  NtSetInformationFile(file, &io, &info, sizeof info, info_class);
}

void WriteAndFlush(HANDLE file, uint64_t size) {
  static const base::Pages zeros{64 * base::kKiB};
  for (uint64_t done = 0; done < size; done += zeros.size()) {
    LARGE_INTEGER offset{.QuadPart = static_cast<LONGLONG>(done)};
    NtWriteFile(file, nullptr, nullptr, nullptr, &io, zeros.data(),
                std::min<uint64_t>(zeros.size(), size - done), &offset, nullptr);
  }
  REQUIRE(NtFlushBuffersFile(file, &io) == STATUS_SUCCESS);
}

void Inspect(HANDLE file) {
  Query<FILE_BASIC_INFORMATION>(file, FileBasicInformation);
  Query<FILE_STREAM_INFORMATION>(file, FileStreamInformation);
}

void Overwrite(HANDLE file) {
  Query<FILE_BASIC_INFORMATION>(file, FileBasicInformation);
  LARGE_INTEGER size =
      Query<FILE_STANDARD_INFORMATION>(file, FileStandardInformation).AllocationSize;
  LARGE_INTEGER start{};
  RETRIEVAL_POINTERS_BUFFER extent;
  NtFsControlFile(file, nullptr, nullptr, nullptr, &io, FSCTL_GET_RETRIEVAL_POINTERS, &start,
                  sizeof start, &extent, sizeof extent);
  Set(file, FileEndOfFileInformation, size);
  constexpr ULONG kKey = 1;
  const NTSTATUS locked =
      NtLockFile(file, nullptr, nullptr, nullptr, &io, &start, &size, kKey, TRUE, TRUE);
  WriteAndFlush(file, size.QuadPart);
  if (locked == STATUS_SUCCESS) NtUnlockFile(file, &io, &start, &size, kKey);
}

void Remove(HANDLE file, std::wstring_view path) {
  Set(file, FileEndOfFileInformation, LARGE_INTEGER{});
  const size_t name_start = path.rfind(L'\\') + 1;
  const size_t name_length = path.size() - name_start;
  const auto folder = Open(path.substr(0, name_start), GENERIC_READ, FILE_DIRECTORY_FILE);
  struct {
    ULONG replace = FALSE;
    HANDLE root;
    ULONG name_bytes;
    wchar_t name[32] = {};
  } rename{.root = folder.get(), .name_bytes = name_length * sizeof(wchar_t)};
  for (const wchar_t letter :
       std::wstring_view{L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}) {
    std::fill_n(rename.name, name_length, letter);
    Set(file, FileRenameInformation, rename);
  }
  Set(file, FileDispositionInformation, BOOLEAN{TRUE});
}

}  // namespace

void WriteZeros(const std::wstring& path, uint64_t size) {
  WriteAndFlush(Open(path, kFullAccess, kFileOptions, FILE_OPEN_IF).get(), size);
}

void EraseBare(const std::wstring& path) {
  Query<FILE_STANDARD_INFORMATION>(Open(path, GENERIC_READ).get(), FileStandardInformation);
  Inspect(Open(path, GENERIC_READ).get());
  Overwrite(Open(path, kFullAccess).get());
  Remove(Open(path, kFullAccess, kFileOptions | FILE_DELETE_ON_CLOSE).get(), path);
}

}  // namespace bench
