// The operations on drive letters and access paths.
#include "sdk/dyndisk/volumeclient/volume_client.h"

namespace volumeclient {

// Answers from the cache alone and takes no lock, so the caller must hold it. A letter that is not
// cached comes back as 0 with state 0.
LetterArguments CVolumeClient::DescribeLetter(wchar_t letter) const {
  const CDriveLetter* const cached = FindDriveLetter(UpperCase(letter));
  if (!cached) return {};
  return {.letter = cached->record().letter, .state = cached->record().state};
}

HRESULT CVolumeClient::ChangeDriveLetter(const decltype(slot::kAssignDriveLetter)& operation,
                                         wchar_t letter, ObjectPair object) {
  constexpr uint32_t kNoForce = 0;
  const base::ScopedLock held{lock()};
  const LetterArguments cached = DescribeLetter(letter);
  // A letter missing from the cache arrives here as 0, which lies below L'A', so this one test
  // refuses both unknown letters and those outside A to Z.
  if (cached.letter < L'A' || cached.letter > L'Z') return kInvalidParameter;
  return Start(operation, cached.letter, kNoForce, cached.state, object);
}

HRESULT CVolumeClient::AssignDriveLetter(wchar_t letter, ObjectPair object) {
  return ChangeDriveLetter(slot::kAssignDriveLetter, letter, object);
}

HRESULT CVolumeClient::FreeDriveLetter(wchar_t letter, ObjectPair object) {
  if (object.id == 0) return kInvalidParameter;
  return ChangeDriveLetter(slot::kFreeDriveLetter, letter, object);
}

// Runs with the lock held by its callers. The result of the reread is dropped, since the service
// has already made the change, and the end is signalled even if memory runs out halfway.
void CVolumeClient::RereadAccessPaths() {
  OrOutOfMemory([this] {
    ClearAccessPaths();
    const HRESULT result = EnumAccessPaths();
    LinkAccessPaths();
    return result;
  });
  SignalTaskEnd();
}

// Goes through the first version of the interface even where the third is in use.
HRESULT CVolumeClient::AddAccessPath(const CLDMObject& object, const std::wstring& text) {
  constexpr size_t kTooLong = 0x40000000;
  // The bound keeps the length with its terminator within the 32-bit count that the slot takes.
  if (text.empty() || text.size() >= kTooLong) return kInvalidParameter;
  const base::ScopedLock held{lock()};
  if (!first_) return E_NOINTERFACE;
  if (OutOfTime()) return RPC_E_CALL_CANCELED;
  // The count includes the terminator: a path of 6 characters is sent as 7.
  const HRESULT result = slot::kAddAccessPath.Call(*first_, Version::kFirst, text.size() + 1,
                                                   text.c_str(), object.GetId());
  if (result == S_OK) RereadAccessPaths();
  return result;
}

// Sends the file system reached through the path, not the one it lives on. The cache is left as it
// is, so that a caller with several paths can reread once at the end.
HRESULT CVolumeClient::SendDeleteAccessPath(const CAccessPath& path) {
  const AccessPathRecord& record = path.record();
  const storage::TaskText text = storage::CopyToTaskMemory(record.text);
  if (!text) return kOutOfMemory;
  return Call(slot::kDeleteAccessPath, record.second_id, record.text.size() + 1, text.get());
}

HRESULT CVolumeClient::DeleteCachedAccessPath(const CAccessPath* path) {
  if (!path) return kInvalidParameter;
  const HRESULT result = SendDeleteAccessPath(*path);
  if (result == S_OK) RereadAccessPaths();
  return result;
}

HRESULT CVolumeClient::DeleteAccessPath(const CAccessPath& path) {
  const base::ScopedLock held{lock()};
  return DeleteCachedAccessPath(FindAccessPath(path));
}

HRESULT CVolumeClient::DeleteAccessPath(std::wstring_view text) {
  const base::ScopedLock held{lock()};
  return DeleteCachedAccessPath(FindAccessPath(text));
}

size_t CVolumeClient::DeleteAccessPaths(const CFileSystem& file_system, CAccessPath::End end) {
  const base::ScopedLock held{lock()};
  size_t deleted = 0;
  for (const CAccessPath& path : GetAccessPaths(file_system, end)) {
    // A refused path is skipped and not counted: of three paths with one refused, 2 is returned
    // after a single reread.
    if (SendDeleteAccessPath(path) == S_OK) ++deleted;
  }
  if (deleted > 0) RereadAccessPaths();
  return deleted;
}

}  // namespace volumeclient
