#include "engine/files/same_file.h"

#include "engine/io/file_info.h"
#include "engine/io/sync_io.h"
#include "engine/move/identity.h"

namespace engine {
namespace {

bool HasFileNumber(HANDLE file) {
  FILE_INTERNAL_INFORMATION number{};
  const NTSTATUS status =
      SyncQueryInformation(file, nullptr, &number, sizeof number, FileInternalInformation);
  return NT_SUCCESS(status) && number.IndexNumber.QuadPart != 0 &&
         number.IndexNumber.QuadPart != -1;
}

}  // namespace

bool IsSameFile(HANDLE looked_at, HANDLE opened) {
  if (IsSameObject(looked_at, opened)) return true;
  if (HasFileNumber(looked_at) || HasFileNumber(opened)) return false;
  FILE_BASIC_INFORMATION before{};
  FILE_BASIC_INFORMATION now{};
  return NT_SUCCESS(GetBasicInformation(looked_at, &before)) &&
         NT_SUCCESS(GetBasicInformation(opened, &now)) &&
         before.CreationTime.QuadPart == now.CreationTime.QuadPart;
}

}  // namespace engine
