// Finding free drive letters, and giving one to a volume.
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/native/symbolic_links.h"

namespace storage {
namespace {

constexpr wchar_t kFirstHardDiskLetter = L'C';

// A link that cannot be opened may well exist.
bool IsFree(wchar_t letter) {
  base::UniqueHandle link;
  return windows_system::OpenSymbolicLink(windows_system::DriveLetterLink(letter), &link) ==
         STATUS_OBJECT_NAME_NOT_FOUND;
}

bool HasSystemLetter(const CVolume& volume) {
  const wchar_t system = RtlUpcaseUnicodeChar(windows_system::SystemDriveLetter());
  return system != 0 && system == RtlUpcaseUnicodeChar(volume.drive_letter);
}

NTSTATUS ChangeLetter(CVolume& volume, wchar_t letter) {
  if (!volume.flags.Has(VolumeFlag::kDynamic)) {
    return windows_system::AssignDriveLetter(volume.name, volume.drive_letter, letter);
  }
  CDynamicDiskHandler* handler = DynamicDiskHandler();
  if (handler == nullptr) return kStorageErrors.Unsuccessful(StorageError::kNotAvailable);
  return handler->AssignDriveLetter(&volume, letter);
}

}  // namespace

void CStorageLib::FreeDriveLetters(std::vector<wchar_t>* letters) {
  if (letters == nullptr) return;
  letters->clear();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    if (IsFree(letter)) letters->push_back(letter);
  }
}

wchar_t CStorageLib::FirstFreeDriveLetter() {
  for (wchar_t letter = kFirstHardDiskLetter; letter <= L'Z'; ++letter) {
    if (IsFree(letter)) return letter;
  }
  return 0;
}

// The volume is changed, and a dynamic one by its handler, so other writers wait.
NTSTATUS CStorageLib::AssignDriveLetter(CVolume* volume, wchar_t letter) {
  const wchar_t text[] = {letter, L'\0'};
  LockedOperation operation{*this, trace::kAssignDriveLetter};
  return operation.On(volume).With(trace::kDriveLetter, text).Run([&] {
    if (volume == nullptr || !IsDriveLetter(letter) || HasSystemLetter(*volume)) {
      return kStorageErrors.InvalidParameter();
    }
    RETURN_IF_FAILED(ChangeLetter(*volume, letter));
    volume->drive_letter = RtlUpcaseUnicodeChar(letter);
    return STATUS_SUCCESS;
  });
}

}  // namespace storage
