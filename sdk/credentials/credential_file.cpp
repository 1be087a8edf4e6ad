#include "sdk/credentials/credential_file.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "sdk/credentials/store_errors.h"
#include "sdk/storage/native/native_file_system.h"

namespace pwdmgr {
namespace {

using basement::CUString;
using namespace windows_system;

constexpr uint32_t kSmallestSector = 512;

NTSTATUS ReadWhole(CNativeFileSystem& file, base::Bytes* content) {
  const uint64_t size = file.GetSize();
  if (size > content->max_size()) return kErrors.OutOfMemory();

  content->resize(size);
  for (uint64_t position = 0; position < size;) {
    RETURN_IF_FAILED(file.Read(std::span{*content}.subspan(position), &position));
  }
  return STATUS_SUCCESS;
}

// A file is written through one handle that lets nobody else write; one that exists is compared
// through it too: so no other writer can change it after it was found to be the one last loaded,
// nor mix its own content into a new one.
NTSTATUS OpenForWriting(CNativeFileSystem& file, const CUString& path, const FileDigest& known) {
  const NTSTATUS status = file.Create(path, kReadWriteAccess, FILE_ATTRIBUTE_NORMAL,
                                      FILE_SHARE_READ, FILE_CREATE, kUnbufferedOptions);
  if (status != STATUS_OBJECT_NAME_COLLISION) return status;

  RETURN_IF_FAILED(kErrors.Check(
      file.Open(path, kReadWriteAccess, FILE_SHARE_READ, kFileOptions, SectorwiseMode::kNever)));
  base::Bytes content;
  RETURN_IF_FAILED(ReadWhole(file, &content));
  if (checksum::CMD5CS::Of(content) != known) return kErrors.Fail(status, StoreError::kFileChanged);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ReadCredentialFile(const CUString& path, base::Bytes* content) {
  CNativeFileSystem file;
  // Zeros in place of an unreadable sector could pass for a part of a password.
  RETURN_IF_FAILED(kErrors.Check(
      file.Open(path, kReadAccess, FILE_SHARE_READ, kFileOptions, SectorwiseMode::kNever)));
  return ReadWhole(file, content);
}

NTSTATUS WriteCredentialFile(const CUString& path, base::ByteSpan content,
                             const FileDigest& known) {
  CNativeFileSystem file;
  RETURN_IF_FAILED(OpenForWriting(file, path, known));

  // A new file is written unbuffered: in whole sectors, and cut to its length afterwards.
  const uint32_t sector_size = std::max(file.geometry().bytes_per_sector, kSmallestSector);
  const base::Pages sectors{base::RoundUp(content.size(), sector_size)};
  if (!sectors) return kErrors.OutOfMemory();
  std::ranges::copy(content, sectors.data());
  uint64_t position = 0;
  RETURN_IF_FAILED(file.Write(sectors.bytes(), &position));

  FILE_END_OF_FILE_INFORMATION end{};
  end.EndOfFile.QuadPart = content.size();
  RETURN_IF_FAILED(file.SetInformationFile(base::BytesOf(end), FileEndOfFileInformation));
  return file.Close();
}

}  // namespace pwdmgr
