/*
 * Resolves a path one name at a time by asking the mounted file system, and ends with a Place that
 * may describe something that does not exist yet. Locate starts at the root and LocateWithin at an
 * open object; both hand over to LocateFrom, which splits off the stream and calls Descend for
 * each name. Failures leave as a thrown Refusal with a status. A link that is followed leaves as a
 * thrown Reparse with a complete new path, so the walk has to begin again from there. LinkData
 * builds the same layout that Follow reads.
 */
#include "tests/machine/storage/paths.h"

#include <algorithm>

#include "base/text.h"

namespace machine {
namespace {

constexpr size_t kLongestName = 255;
constexpr ULONG kRelativeLink = 1;

// Both offsets count from the start of the text area. That area follows this header directly in a
// junction, and after a ULONG of flags in a symbolic link.
struct LinkHeader {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT target_offset;
  USHORT target_length;
  USHORT shown_offset;
  USHORT shown_length;
};

// A doubled backslash inside a path arrives here as an empty name and is refused. A colon is
// refused too, so TakeStream must have removed the stream before.
void CheckName(const std::wstring& name) {
  const bool valid = !name.empty() && name.size() <= kLongestName && name != L"." &&
                     name != L".." && name.find_first_of(L"\"*/:<>?|") == name.npos &&
                     std::ranges::all_of(name, [](wchar_t each) { return each >= L' '; });
  if (!valid) throw Refusal{STATUS_OBJECT_NAME_INVALID};
}

// Takes ":stream", ":stream:$DATA" or "::$DATA" off the path.
std::wstring TakeStream(Mount& mount, std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  // The search begins at the last backslash: a colon in an earlier name is no stream and stays for
  // CheckName to refuse. It also stays when the volume is not NTFS.
  const size_t colon = path.find(L':', slash == path.npos ? 0 : slash);
  if (colon == path.npos || !mount.IsNtfs()) return {};
  std::wstring stream = path.substr(colon + 1);
  path.resize(colon);
  constexpr std::wstring_view kType = L":$DATA";
  // For "\f::$DATA" the rest is ":$DATA", which names the unnamed stream. "\f:s:$DATA" gives "s",
  // while "\f:" and "\f:a:b" are refused.
  if (base::EqualsIgnoreCase(stream, kType)) return {};
  if (base::EndsWithIgnoreCase(stream, kType)) stream.resize(stream.size() - kType.size());
  if (stream.empty() || stream.find(L':') != stream.npos) throw Refusal{STATUS_OBJECT_NAME_INVALID};
  return stream;
}

[[noreturn]] void Follow(Mount& mount, const Place& link, const std::wstring& rest) {
  const base::Bytes data = mount.Call<&FileSystem::ReparseData>(link.facts->id);
  base::ByteReader reader{data};
  const auto header = reader.Read<LinkHeader>();
  // Versions before Vista do not know symbolic links, so the tag counts as unhandled there.
  const bool is_symbolic = header.tag == IO_REPARSE_TAG_SYMLINK &&
                           mount.volume().disk().pc().version().AtLeast(Windows::kVista);
  if (!is_symbolic && header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    throw Refusal{STATUS_IO_REPARSE_TAG_NOT_HANDLED};
  }
  // The flags are read for a symbolic link alone. The read moves the reader to the start of the
  // text area, and in a junction it would skip the first four bytes of the text.
  const bool is_relative = is_symbolic && (reader.Read<ULONG>() & kRelativeLink);
  std::wstring target =
      reader.TextAt(reader.position() + header.target_offset, header.target_length);
  if (is_relative) {
    // A relative target counts from the folder that holds the link, or from the volume's root if
    // it begins with a backslash. For a link in \a\b, the target ..\c cuts the path to \a and
    // makes it \a\c.
    std::wstring path = target.starts_with(L'\\') ? L"" : link.folder_path;
    for (const std::wstring& step : base::Split(target, L'\\')) {
      // At the root no backslash is found, and the minimum turns npos into the current length, so
      // ".." has no effect there.
      if (step == L"..") path.resize(std::min(path.rfind(L'\\'), path.size()));
      if (step != L".." && step != L".") path += L"\\" + step;
    }
    target = mount.volume().name() + (path.empty() ? L"\\" : path);
  }
  // Keeps the joint from having two backslashes, which the next walk would refuse as an empty
  // name.
  if (target.ends_with(L'\\') && rest.starts_with(L'\\')) target.pop_back();
  throw Reparse{target + rest};
}

// Turns the place of a folder into the place of a name in it. The folder's path and id are taken
// from the place before the name and facts are overwritten.
void Descend(Mount& mount, Place& place, const std::wstring& name) {
  CheckName(name);
  // A name that was not found has no facts and so is no folder. Hence a missing name is accepted
  // at the end of a path and refused anywhere before it.
  if (!place.IsFolder()) throw Refusal{STATUS_OBJECT_PATH_NOT_FOUND};
  if (mount.delete_pending.contains(base::ToUpper(place.Path())))
    throw Refusal{STATUS_DELETE_PENDING};
  // The root keeps an empty folder path, as Path() would otherwise give its children two
  // backslashes.
  if (!place.IsRoot()) place.folder_path = place.Path();
  place.folder = place.facts->id;
  const std::optional<protocol::Entry> entry = mount.Call<&FileSystem::Find>(place.folder, name);
  place.name = entry ? entry->name : name;
  place.facts = entry ? std::optional{entry->facts} : std::nullopt;
}

// Walks `whole`, which begins with a backslash unless it is empty or names a stream, from `place`.
Place LocateFrom(Mount& mount, Place place, const std::wstring& whole, Walk walk) {
  std::wstring path = whole;
  place.stream = TakeStream(mount, path);
  place.ends_in_backslash = path.ends_with(L'\\');

  // Each turn starts at a backslash. "\" alone makes no turn and leaves the starting place, and in
  // "\a\b\" the name b counts as the last one despite the backslash after it.
  for (size_t end = 0; end + 1 < path.size();) {
    const size_t start = end + 1;
    end = std::min(path.find(L'\\', start), path.size());
    const bool is_last = end + 1 >= path.size();
    Descend(mount, place, path.substr(start, end - start));
    // Only folders on the way are made; the last name is left to the caller, found or not.
    if (!place.facts && !is_last && walk == Walk::kMakeFolders) {
      const auto made =
          mount.Call<&FileSystem::Create>(place.folder, place.name, FILE_ATTRIBUTE_DIRECTORY);
      place.facts = mount.Call<&FileSystem::Examine>(protocol::Stream{made});
    }
    const bool follows = walk == Walk::kFollowLinks || (walk == Walk::kStopAtLastLink && !is_last);
    if (follows && place.facts && (place.facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The rest is cut from the whole path, so that a stream name goes along to the target. The
      // positions agree because the path is a beginning of the whole.
      Follow(mount, place, whole.substr(end));
    }
  }
  return place;
}

}  // namespace

Place Locate(Mount& mount, const std::wstring& given, Walk walk) {
  // The file systems put up with a doubled backslash at the start, and only there.
  const std::wstring whole = given.starts_with(L"\\\\") ? given.substr(1) : given;
  const Place root{.facts =
                       protocol::Facts{mount.facts().root, {}, 0, 0, FILE_ATTRIBUTE_DIRECTORY, 1}};
  return LocateFrom(mount, root, whole, walk);
}

Place LocateWithin(Mount& mount, const Place& folder, const std::wstring& name, Walk walk) {
  Place start = folder;
  // The handle may have been opened on a stream, which must not carry over to the new name.
  start.stream.clear();
  // What it is now: its attributes may have changed since it was opened.
  start.facts = mount.Call<&FileSystem::Examine>(protocol::Stream{folder.facts->id});
  // These forms pass without a leading backslash, so that LocateFrom finds no name to descend to
  // and stays at the object.
  const bool is_itself = name.empty() || name.starts_with(L':');
  return LocateFrom(mount, std::move(start), is_itself ? name : L"\\" + name, walk);
}

std::optional<std::wstring> FindStream(Mount& mount, protocol::FileId file,
                                       const std::wstring& name) {
  // The unnamed stream is not looked up among the named ones.
  if (name.empty()) return name;
  for (const std::wstring& stored : mount.Call<&FileSystem::NamedStreams>(file)) {
    if (base::EqualsIgnoreCase(stored, name)) return stored;
  }
  return std::nullopt;
}

ULONG ReparseTag(Mount& mount, const protocol::Facts& facts) {
  if (!(facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  const base::Bytes data = mount.Call<&FileSystem::ReparseData>(facts.id);
  return base::ByteReader{data}.Read<ULONG>();
}

base::Bytes LinkData(ULONG tag, const std::wstring& target) {
  base::Bytes body;
  // The flags must be present for this tag and absent for a junction, as Follow expects.
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    base::Append(body, base::BytesOf(target.starts_with(L'\\') ? ULONG{0} : kRelativeLink));
  }
  // The target and an empty text to show, each with its terminator.
  const std::wstring texts = target + L'\0' + L'\0';
  base::Append(body, BytesOfText(texts));
  const auto length = static_cast<USHORT>(ByteLength(target));
  // The data length counts from the target's offset field, 8 bytes into the header. A junction to
  // a target of 8 characters has 20 bytes of text with both terminators, so its data length is 28,
  // its target length 16 and its shown offset 18.
  const LinkHeader header{
      tag,    USHORT(sizeof header - offsetof(LinkHeader, target_offset) + body.size()),
      0,      0,
      length, USHORT(length + sizeof(wchar_t)),
      0};
  base::Bytes data;
  base::Append(data, base::BytesOf(header));
  base::Append(data, body);
  return data;
}

}  // namespace machine
