// What is asked and set about an open file.
#include <cstring>

#include "base/text.h"
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

using protocol::Facts;

// Used for input that is too short as well as for output.
constexpr NTSTATUS kTooSmall = STATUS_INFO_LENGTH_MISMATCH;

template <base::Plain T>
T InputAs(base::ByteSpan input) {
  // Longer input is fine and only its start is read; GiveName depends on that, as the name follows
  // the fixed part.
  if (input.size() < sizeof(T)) throw Refusal{kTooSmall};
  return base::ByteReader{input}.Read<T>();
}

// A file without attributes shows FILE_ATTRIBUTE_NORMAL, because zero in this structure tells
// SetBasic to leave them alone.
FILE_BASIC_INFORMATION Basic(const Facts& facts) {
  return {Large(facts.times.creation), Large(facts.times.access), Large(facts.times.write),
          Large(facts.times.change), ShownAttributes(facts)};
}

}  // namespace

NTSTATUS StreamFile::QueryInformation(ULONG info_class, Answer& answer) {
  // Has to come before Examine, or the answer would miss the times and archive bit of a write
  // already made through this handle.
  StampIfModified();
  const Facts facts = Examine();
  const FILE_BASIC_INFORMATION basic = Basic(facts);
  // A pending deletion counts as a link already gone: a file with two links shows one, and a file
  // with one shows none.
  const FILE_STANDARD_INFORMATION standard{Large(facts.allocation), Large(facts.length),
                                           facts.links - IsDeletePending(), IsDeletePending(),
                                           IsFolder()};
  // Holds the length of the whole path, so a caller who receives only part of the text can still
  // learn how much room it needs.
  const FILE_NAME_INFORMATION name{ByteLength(Path()), {}};
  switch (info_class) {
    case FileBasicInformation:
      return answer.Reply(basic, kTooSmall);
    case FileStandardInformation:
      return answer.Reply(standard, kTooSmall);
    case FileInternalInformation:
      return answer.Reply(facts.id, kTooSmall);
    case FileEaInformation:
      return answer.Reply(ULONG{0}, kTooSmall);
    case FileNameInformation:
      return answer.ReplyPartly(WithText(name, sizeof name.FileNameLength, Path()), sizeof name,
                                kTooSmall);
    case FileAllInformation: {
      // The empty braces leave the extended attribute size, mode and alignment at zero. The path
      // is laid over the end of the structure, from FileName on.
      const FILE_ALL_INFORMATION all{
          basic, standard, {Large(facts.id)}, {}, {access()}, {Large(position)}, {}, {}, name};
      return answer.ReplyPartly(
          WithText(all, offsetof(FILE_ALL_INFORMATION, NameInformation.FileName), Path()),
          sizeof all, kTooSmall);
    }
    case FileNetworkOpenInformation:
      return answer.Reply(FILE_NETWORK_OPEN_INFORMATION{basic.CreationTime, basic.LastAccessTime,
                                                        basic.LastWriteTime, basic.ChangeTime,
                                                        standard.AllocationSize, standard.EndOfFile,
                                                        basic.FileAttributes},
                          kTooSmall);
    case FileAttributeTagInformation:
      if (!mount().IsNtfs()) return STATUS_INVALID_PARAMETER;
      return answer.Reply(
          FILE_ATTRIBUTE_TAG_INFORMATION{basic.FileAttributes, ReparseTag(mount(), facts)},
          kTooSmall);
    case FileStreamInformation:
      return QueryStreams(answer);
    default:
      return Unknown(L"the information class", info_class);
  }
}

// Only whole entries are given.
NTSTATUS StreamFile::QueryStreams(Answer& answer) {
  // Checked before the file system, so a short buffer gets the length error on any volume.
  if (answer.output.size() < sizeof(FILE_STREAM_INFORMATION)) return kTooSmall;
  if (!mount().IsNtfs()) return STATUS_INVALID_PARAMETER;
  std::vector<std::wstring> names = mount().Call<&FileSystem::NamedStreams>(stream().file);
  // A file's unnamed stream comes first, shown as ::$DATA, while one called notes is shown as
  // :notes:$DATA. A folder has no unnamed data stream, so without named ones it succeeds with no
  // entries.
  if (!place_.IsFolder()) names.insert(names.begin(), L"");

  EntryChain chain{answer};
  for (const std::wstring& name : names) {
    const Facts facts = mount().Call<&FileSystem::Examine>(protocol::Stream{stream().file, name});
    const std::wstring shown = L":" + name + L":$DATA";
    const FILE_STREAM_INFORMATION info{
        0, ByteLength(shown), Large(facts.length), Large(facts.allocation), {}};
    // Entries added before the one that does not fit stay in the answer.
    if (!chain.Add(WithText(info, offsetof(FILE_STREAM_INFORMATION, StreamName), shown))) {
      return STATUS_BUFFER_OVERFLOW;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS StreamFile::SetInformation(ULONG info_class, base::ByteSpan input) {
  switch (info_class) {
    case FileBasicInformation:
      return SetBasic(InputAs<FILE_BASIC_INFORMATION>(input));
    case FileDispositionInformation:
      return SetDisposition(InputAs<BOOLEAN>(input));
    // Both structures hold a single 64-bit size. The class is passed on because SetSize treats the
    // two differently.
    case FileAllocationInformation:
    case FileEndOfFileInformation:
      return SetSize(info_class, InputAs<int64_t>(input));
    case FileRenameInformation:
    // Renaming and linking share one input layout and differ only in whether the old name is kept.
    case FileLinkInformation:
      return GiveName(input, info_class == FileLinkInformation);
    default:
      return Unknown(L"the setting", info_class);
  }
}

NTSTATUS StreamFile::SetBasic(const FILE_BASIC_INFORMATION& info) {
  // Asks place_ rather than IsFolder, which is false for a named stream of a folder: attributes
  // belong to the whole file.
  if (info.FileAttributes &
      (place_.IsFolder() ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_DIRECTORY)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Settles earlier writes before the caller's values go in. Otherwise a caller who clears the
  // archive bit after writing would find it set again at close.
  StampIfModified();
  protocol::Times times{info.CreationTime.QuadPart, info.LastAccessTime.QuadPart,
                        info.LastWriteTime.QuadPart, info.ChangeTime.QuadPart};
  // A change time of zero becomes the present time; zeros in the other times are passed on as they
  // are.
  if (times.change == 0) {
    LARGE_INTEGER now;
    NtQuerySystemTime(&now);
    times.change = now.QuadPart;
  }
  Writable().Call<&FileSystem::SetTimes>(stream().file, times);
  if (info.FileAttributes != 0)
    mount().Call<&FileSystem::SetAttributes>(stream().file, info.FileAttributes);
  // Once set, this stays for the life of the handle, and later writes no longer stamp their own
  // write time.
  write_time_fixed_ = write_time_fixed_ || times.write != 0;
  return STATUS_SUCCESS;
}

NTSTATUS StreamFile::SetSize(ULONG info_class, int64_t size) {
  if (IsFolder() || size < 0) return STATUS_INVALID_PARAMETER;
  // An allocation below the length cuts the stream. With 10000 bytes, an allocation of 4096 sets
  // the length to 4096, while one of 20000 reserves room and leaves the length alone. The sign was
  // checked above, so the cast is exact.
  if (info_class == FileEndOfFileInformation || uint64_t(size) < Examine().length) {
    Writable().Call<&FileSystem::SetLength>(stream(), size);
    length_changed_ = true;
  } else {
    Writable().Call<&FileSystem::SetAllocation>(stream(), size);
    allocation_changed_ = true;
  }
  // The size flags tell Close what to settle; this one brings new times and the archive bit.
  modified_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS StreamFile::SetDisposition(bool remove) {
  const std::wstring key = base::ToUpper(Path());
  if (!remove) {
    // The mark belongs to the path and not to the handle, so any handle on the same path can take
    // it back.
    mount().delete_pending.erase(key);
    return STATUS_SUCCESS;
  }
  if (place_.IsRoot() || (Examine().attributes & FILE_ATTRIBUTE_READONLY))
    return STATUS_CANNOT_DELETE;
  // One entry is enough to show that the folder is not empty.
  if (IsFolder() && !mount().Call<&FileSystem::List>(stream().file, protocol::Entry{}, 1).empty()) {
    return STATUS_DIRECTORY_NOT_EMPTY;
  }
  // Only marks the path. The removal waits for RemoveIfDue, when the last handle closes.
  Writable().delete_pending.insert(key);
  return STATUS_SUCCESS;
}

// Unless the name is a simple one, Windows opens the target's folder to add to it, sharing only
// reading and writing.
Place StreamFile::LocateTarget(HANDLE root, const std::wstring& name) {
  if (root == nullptr && !name.starts_with(L'\\')) {
    if (name.find(L'\\') != name.npos) throw Refusal{STATUS_OBJECT_NAME_INVALID};
    return Locate(mount(), place_.folder_path + L"\\" + name, Walk::kIgnoreLinks);
  }
  try {
    const Place target = FindTarget(root, name);
    // Stands for the opening of the target's folder: no handle is made, and it is only compared
    // with those already open on that folder.
    const OpenRequest adding{.access = FILE_ADD_FILE, .share = FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (const StreamFile* other : OpenStreams(mount())) {
      if (other->stream() == protocol::Stream{target.folder} && !CanShare(adding, *other)) {
        throw Refusal{STATUS_SHARING_VIOLATION};
      }
    }
    return target;
  } catch (const Reparse& reparse) {
    // A link on the way throws the path to go on with. That path no longer depends on the folder
    // handle, so the search starts again without one.
    return LocateTarget(nullptr, reparse.path);
  }
}

// A name relative to a folder is looked up within it, whatever that folder is called by now.
Place StreamFile::FindTarget(HANDLE root, const std::wstring& name) {
  if (root == nullptr) {
    const Names::Resolved resolved = volume_.disk().pc().names().Resolve(name);
    if (resolved.device.get() != &device()) throw Refusal{STATUS_NOT_SAME_DEVICE};
    return Locate(mount(), resolved.path, Walk::kStopAtLastLink);
  }
  const std::shared_ptr<File> folder = FileOf(root);
  if (!folder || &folder->device() != &device()) throw Refusal{STATUS_NOT_SAME_DEVICE};
  const auto* within = dynamic_cast<const StreamFile*>(folder.get());
  // A handle on this device that is not a StreamFile, such as the volume's own, counts as the root
  // folder.
  if (within == nullptr) return Locate(mount(), L"\\" + name, Walk::kStopAtLastLink);
  if (within->dismounted) throw Refusal{STATUS_VOLUME_DISMOUNTED};
  return LocateWithin(mount(), within->place_, name, Walk::kStopAtLastLink);
}

// Makes way for a new name. The target must exist, since its facts are read. Folders, read-only
// files and files open through any of their streams are kept, even when replacing was asked for.
void StreamFile::ClearTarget(const Place& target, bool replace) {
  if (!replace) throw Refusal{STATUS_OBJECT_NAME_COLLISION};
  bool is_kept = target.facts->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  for (const StreamFile* other : OpenStreams(mount())) {
    is_kept = is_kept || other->place_.Path() == target.Path();
  }
  if (is_kept) throw Refusal{STATUS_ACCESS_DENIED};
  mount().Call<&FileSystem::Remove>(target.folder, target.name);
}

NTSTATUS StreamFile::GiveName(base::ByteSpan input, bool keep_old) {
  const auto info = InputAs<FILE_RENAME_INFORMATION>(input);
  base::ByteReader reader{input};
  std::wstring name =
      reader.TextAt(offsetof(FILE_RENAME_INFORMATION, FileName), info.FileNameLength);
  if (name.empty() || place_.IsRoot() || !place_.stream.empty()) return STATUS_INVALID_PARAMETER;
  if (IsDeletePending()) return STATUS_DELETE_PENDING;
  Place target = LocateTarget(info.RootDirectory, name);
  if (target.IsRoot() || !target.stream.empty()) return STATUS_OBJECT_NAME_INVALID;

  const std::wstring old_path = place_.Path();
  // The added backslash limits this to paths inside the folder: \a cannot move to \a\b, but it can
  // move to \ab.
  if (target.Path().starts_with(old_path + L"\\")) return STATUS_INVALID_PARAMETER;
  // Writable refuses a protected medium here, before ClearTarget can remove anything. Nothing
  // below the folder may be open, which is also why no paths of open children need changing after
  // the rename.
  for (const StreamFile* other : OpenStreams(Writable())) {
    if (other->Path().starts_with(old_path + L"\\")) return STATUS_ACCESS_DENIED;
  }
  // A rename onto the file's own path skips this, so the file is not removed before it is renamed.
  // A link onto its own path does not, and is refused because this very handle holds the target
  // open.
  if (target.facts && (keep_old || target.Path() != old_path))
    ClearTarget(target, info.ReplaceIfExists);
  // Takes the last part as the caller wrote it, so \docs\New.txt gives New.txt in that spelling.
  target.name = base::Split(name, L'\\').back();
  if (keep_old) {
    mount().Call<&FileSystem::Link>(stream().file, target.folder, target.name);
    return STATUS_SUCCESS;
  }
  mount().Call<&FileSystem::Rename>(place_.folder, place_.name, target.folder, target.name);
  // Each handle on the old path, this one and named streams included, takes the new place but
  // keeps its own stream. Without this, later delete marks and removals would use the old name.
  // The comparison needs old_path to be a copy, because place_ changes within the loop.
  for (StreamFile* file : OpenStreams(mount())) {
    if (file->place_.Path() != old_path) continue;
    file->place_ = {target.folder, target.folder_path, target.name, file->place_.stream,
                    false,         file->place_.facts};
  }
  return STATUS_SUCCESS;
}

// NTFS keeps one descriptor for the file and all its streams. One that was never set has no parts.
NTSTATUS StreamFile::QuerySecurity(base::Bytes& descriptor) {
  if (!mount().IsNtfs()) return STATUS_INVALID_DEVICE_REQUEST;
  // Looked up by file id, so the descriptor outlasts a rename and is the same through every link.
  const auto found = mount().security.find(stream().file);
  if (found != mount().security.end()) {
    descriptor = found->second;
    return STATUS_SUCCESS;
  }
  // The zeroed offsets mean no owner, group or access lists, so the bare header is a complete
  // descriptor.
  SECURITY_DESCRIPTOR_RELATIVE empty{};
  empty.Revision = SECURITY_DESCRIPTOR_REVISION;
  empty.Control = SE_SELF_RELATIVE;
  descriptor = base::Bytes(sizeof empty);
  std::memcpy(descriptor.data(), &empty, sizeof empty);
  return STATUS_SUCCESS;
}

NTSTATUS StreamFile::SetSecurity(base::Bytes descriptor) {
  if (!mount().IsNtfs()) return STATUS_INVALID_DEVICE_REQUEST;
  // Replaces the stored descriptor as a whole; nothing is merged, so the caller must hand in every
  // part that is to remain.
  Writable().security[stream().file] = std::move(descriptor);
  return STATUS_SUCCESS;
}

}  // namespace machine
