/*
 * Carries out an open or create request for a stream. OpenStream finds the place that the path
 * names, then either checks the existing stream against the request and overwrites it if asked, or
 * creates what is missing, and wraps the place in a StreamFile. A refusal is thrown with its
 * status, and the checks of either branch stand before its first change to the volume. Create and
 * Overwrite also record the outcome in the request.
 */
#include "base/text.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

using protocol::Stream;

constexpr ACCESS_MASK kChanges = kWritesData | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | DELETE;
// NTFS keeps its own files in the first records, and lets a program open one by name only to ask
// about it: not to read, write, rename or delete it. The root folder is open to all.
constexpr uint64_t kFirstUserRecord = 16;
// The low 48 bits of an NTFS file reference are the record number, the rest a sequence number:
// 0x0002000000000002 gives 2.
constexpr uint64_t kRecordNumberMask = (uint64_t{1} << 48) - 1;
constexpr ACCESS_MASK kMetafileAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

void RefuseIf(bool condition, NTSTATUS status) {
  if (condition) throw Refusal{status};
}

ULONG NewFileAttributes(const OpenRequest& request) {
  // Hidden and directory, 0x12, become hidden and archive, 0x22.
  return (request.attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_ARCHIVE;
}

void Create(Mount& mount, OpenRequest& request, Place& place) {
  const bool as_folder = request.options & FILE_DIRECTORY_FILE;
  RefuseIf(request.disposition == FILE_OPEN || request.disposition == FILE_OVERWRITE,
           STATUS_OBJECT_NAME_NOT_FOUND);
  RefuseIf(mount.volume().disk().write_protected, STATUS_MEDIA_WRITE_PROTECTED);
  RefuseIf(place.ends_in_backslash && !as_folder, STATUS_OBJECT_NAME_INVALID);
  RefuseIf(as_folder && !place.stream.empty(), STATUS_NOT_A_DIRECTORY);
  RefuseIf(
      (request.attributes & FILE_ATTRIBUTE_READONLY) && (request.options & FILE_DELETE_ON_CLOSE),
      STATUS_CANNOT_DELETE);
  // With facts the file exists, and only its stream is missing.
  if (place.facts) {
    RefuseIf(place.facts->attributes & FILE_ATTRIBUTE_READONLY, STATUS_ACCESS_DENIED);
  } else {
    const ULONG attributes =
        as_folder ? request.attributes | FILE_ATTRIBUTE_DIRECTORY : NewFileAttributes(request);
    const auto file = mount.Call<&FileSystem::Create>(place.folder, place.name, attributes);
    place.facts = protocol::Facts{file, {}, 0, 0, attributes, 1};
  }
  if (!place.stream.empty()) {
    mount.Call<&FileSystem::CreateStream>(Stream{place.facts->id, place.stream});
  }
  request.outcome = FILE_CREATED;
}

bool IsMetafile(Mount& mount, const Place& place) {
  // The root is left out explicitly, since its own record, 5, is below 16 too.
  return mount.IsNtfs() && !place.IsRoot() &&
         (place.facts->id & kRecordNumberMask) < kFirstUserRecord;
}

// Needs place.facts. The order matters where several refusals apply: FILE_CREATE on an existing
// folder gives a name collision, whatever the options say.
void CheckExisting(Mount& mount, const OpenRequest& request, const Place& place) {
  // A named stream of a folder counts as a file here.
  const bool is_folder = place.IsFolder() && place.stream.empty();
  const bool read_only = place.facts->attributes & FILE_ATTRIBUTE_READONLY;
  RefuseIf(request.disposition == FILE_CREATE, STATUS_OBJECT_NAME_COLLISION);
  RefuseIf(IsMetafile(mount, place) &&
               ((request.access & ~kMetafileAccess) != 0 || request.disposition != FILE_OPEN ||
                (request.options & FILE_DELETE_ON_CLOSE)),
           STATUS_ACCESS_DENIED);
  RefuseIf(is_folder && (request.options & FILE_NON_DIRECTORY_FILE), STATUS_FILE_IS_A_DIRECTORY);
  RefuseIf(is_folder && Overwrites(request), STATUS_OBJECT_NAME_COLLISION);
  RefuseIf(!is_folder && (request.options & FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);
  // The root's backslash is its name, and "\\:stream" one of its streams.
  const bool is_root_stream = place.IsRoot() && !place.stream.empty();
  RefuseIf(!is_folder && place.ends_in_backslash && !is_root_stream, STATUS_OBJECT_NAME_INVALID);

  OpenRequest effective = request;
  // Overwriting destroys data even if only reading was asked for, so it is checked as a write. The
  // copy keeps this out of the request, from which the StreamFile is made.
  if (Overwrites(request)) effective.access |= FILE_WRITE_DATA;
  RefuseIf(mount.volume().disk().write_protected && (effective.access & kChanges),
           STATUS_MEDIA_WRITE_PROTECTED);
  RefuseIf(read_only && !is_folder && (effective.access & kWritesData), STATUS_ACCESS_DENIED);
  RefuseIf((read_only || place.IsRoot()) && (request.options & FILE_DELETE_ON_CLOSE),
           STATUS_CANNOT_DELETE);
  for (const StreamFile* other : OpenStreams(mount)) {
    // Sharing is per stream: handles to a.txt and a.txt:x do not conflict.
    RefuseIf(
        other->stream() == Stream{place.facts->id, place.stream} && !CanShare(effective, *other),
        STATUS_SHARING_VIOLATION);
  }
}

void Overwrite(Mount& mount, OpenRequest& request, const Place& place) {
  const protocol::FileId file = place.facts->id;
  // Overwriting the main stream renews the whole file; overwriting a named one only empties that.
  if (place.stream.empty()) {
    // The request has to repeat a hidden or system attribute of the file: 0x22 against 0x20 leaves
    // 0x02 and is refused.
    RefuseIf(place.facts->attributes & ~request.attributes &
                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
             STATUS_ACCESS_DENIED);
    for (const std::wstring& name : mount.Call<&FileSystem::NamedStreams>(file)) {
      mount.Call<&FileSystem::RemoveStream>(Stream{file, name});
    }
    mount.Call<&FileSystem::SetAttributes>(file, NewFileAttributes(request));
  }
  mount.Call<&FileSystem::SetLength>(Stream{file, place.stream}, 0);
  request.outcome = request.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
}

// A name relative to an open file or folder is looked up within it, as it is now.
Place Find(Mount& mount, const OpenRequest& request, Walk walk) {
  const auto* within = dynamic_cast<const StreamFile*>(request.within.get());
  if (within == nullptr) return Locate(mount, request.path, walk);
  RefuseIf(within->dismounted, STATUS_VOLUME_DISMOUNTED);
  return LocateWithin(mount, within->place(), request.relative, walk);
}

}  // namespace

std::shared_ptr<File> OpenStream(Volume& volume, OpenRequest& request) {
  Mount& mount = volume.mount();
  // FILE_CREATE must meet a link itself, so that an existing one is a collision and not a way to
  // its target.
  const bool stops =
      (request.options & FILE_OPEN_REPARSE_POINT) || request.disposition == FILE_CREATE;
  Place place = Find(mount, request, stops ? Walk::kStopAtLastLink : Walk::kFollowLinks);
  // A file that waits to be deleted blocks its streams too, a stream only itself.
  for (const std::wstring& path : {place.Path(), place.Path() + L":" + place.stream}) {
    RefuseIf(mount.delete_pending.contains(base::ToUpper(path)), STATUS_DELETE_PENDING);
  }

  const std::optional<std::wstring> stream =
      place.facts ? FindStream(mount, place.facts->id, place.stream) : std::nullopt;
  if (stream) {
    // From here on the stream has the spelling that was found, which the comparison with other
    // open streams relies on.
    place.stream = *stream;
    CheckExisting(mount, request, place);
    if (Overwrites(request)) Overwrite(mount, request, place);
  } else {
    Create(mount, request, place);
  }
  return std::make_shared<StreamFile>(volume, request, std::move(place));
}

}  // namespace machine
