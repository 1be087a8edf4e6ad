// What a test does to the files of a volume, beneath Windows.
#include "base/text.h"
#include "tests/machine/storage/stream_file.h"
#include "tests/support/test.h"

namespace machine {
namespace {

using protocol::Extent;
using protocol::Stream;

// Gives the stream with its name as it was found, or nothing if the file or the stream is missing.
// A missing parent folder is thrown as a Refusal instead, which Exists turns into false. An empty
// path means the root folder, and a link is taken as itself.
std::optional<Stream> Find(Mount& mount, const std::wstring& path) {
  // Keeps both lookups on the same state of the volume.
  const Exclusive exclusive;
  const Place place = Locate(mount, L"\\" + path, Walk::kIgnoreLinks);
  const auto name = place.facts ? FindStream(mount, place.facts->id, place.stream) : std::nullopt;
  return name ? std::optional{Stream{place.facts->id, *name}} : std::nullopt;
}

Stream Existing(Mount& mount, const std::wstring& path) {
  const std::optional<Stream> stream = Find(mount, path);
  if (!stream) throw std::runtime_error{"there is no " + test::ToUtf8(path)};
  return *stream;
}

// Finds the stream or makes it, along with missing folders and the file. The attributes are for a
// new file only: an existing one keeps its own, so MakeFolder on an existing file changes nothing.
Stream Made(Mount& mount, const std::wstring& path, ULONG attributes = FILE_ATTRIBUTE_ARCHIVE) {
  const Exclusive exclusive;
  const Place place = Locate(mount, L"\\" + path, Walk::kMakeFolders);
  const auto file = place.facts
                        ? place.facts->id
                        : mount.Call<&FileSystem::Create>(place.folder, place.name, attributes);
  const std::optional<std::wstring> name = FindStream(mount, file, place.stream);
  if (!name) mount.Call<&FileSystem::CreateStream>(Stream{file, place.stream});
  return {file, name.value_or(place.stream)};
}

// With clusters of 4096 bytes and a data offset of 0, lcn 10 and count 3 give offset 40960 and
// length 12288. Holes have no place on the volume, so the ranges can add up to less than the
// stream.
std::vector<Range> ToRanges(const Volume& volume, const std::vector<Extent>& extents) {
  const uint64_t cluster = volume.cluster_size();
  std::vector<Range> ranges;
  for (const Extent& extent : extents) {
    if (extent.lcn == protocol::kHole) continue;
    ranges.push_back({volume.data_offset() + extent.lcn * cluster, extent.count * cluster});
  }
  return ranges;
}

}  // namespace

std::vector<Range> Volume::FreeRanges() const {
  return ToRanges(*this, mount_->Call<&FileSystem::FreeExtents>());
}

void Volume::WriteFile(const std::wstring& path, base::ByteSpan content) {
  // Emptied first, or the tail of a longer old content would remain.
  mount_->Call<&FileSystem::SetLength>(Made(*mount_, path), 0);
  WriteFileAt(path, 0, content);
}

void Volume::WriteFile(const std::wstring& path, std::string_view content) {
  WriteFile(path, test::AsBytes(content));
}

void Volume::WriteFileAt(const std::wstring& path, uint64_t offset, base::ByteSpan content) {
  const Stream stream = Made(*mount_, path);
  // Empty content still makes the file.
  if (!content.empty()) mount_->Call<&FileSystem::Write>(stream, offset, content);
}

void Volume::SetLength(const std::wstring& path, uint64_t length) {
  const Stream stream = Made(*mount_, path);
  mount_->Call<&FileSystem::SetLength>(stream, length);
  mount_->Call<&FileSystem::Settle>(stream);
}

void Volume::Preallocate(const std::wstring& path, uint64_t allocation) {
  mount_->Call<&FileSystem::SetAllocation>(Made(*mount_, path), allocation);
}

void Volume::MakeFolder(const std::wstring& path) { Made(*mount_, path, FILE_ATTRIBUTE_DIRECTORY); }

void Volume::Delete(const std::wstring& path) {
  const Exclusive exclusive;
  const Stream stream = Existing(*mount_, path);
  // A named stream goes alone, and its file stays.
  if (!stream.name.empty()) return mount_->Call<&FileSystem::RemoveStream>(stream);
  // Removal works on folder and name, which a Stream lacks, so the path is looked up again; the
  // lock above keeps the two lookups in step.
  const Place place = machine::Locate(*mount_, L"\\" + path, Walk::kIgnoreLinks);
  mount_->Call<&FileSystem::Remove>(place.folder, place.name);
}

void Volume::SetAttributes(const std::wstring& path, ULONG attributes) {
  mount_->Call<&FileSystem::SetAttributes>(Existing(*mount_, path).file, attributes);
}

void Volume::SetTimes(const std::wstring& path, int64_t time) {
  mount_->Call<&FileSystem::SetTimes>(Existing(*mount_, path).file,
                                      protocol::Times{time, time, time, time});
}

// The clusters that are given up are cleared, so that the content is still only in the file.
void Volume::Fragment(const std::wstring& path) {
  const Stream stream = Existing(*mount_, path);
  uint64_t vcn = 0;
  // The list is read once, before the moves. It stays good because a cluster is moved at most
  // once, and from the place that the list gives.
  for (const Extent& extent : mount_->Call<&FileSystem::Extents>(stream)) {
    for (uint64_t index = 0; index < extent.count; ++index, ++vcn) {
      // Clusters with even numbers stay, and those in holes are counted but not moved. If the file
      // lies at 100 to 103 and the last free extent is 900 to 999, cluster 1 goes to 999 and
      // cluster 3 to 998.
      if (vcn % 2 == 0 || extent.lcn == protocol::kHole) continue;
      // Read anew each time, since the last move took one free cluster and gave another back. The
      // volume needs at least one free cluster.
      const Extent last = mount_->Call<&FileSystem::FreeExtents>().back();
      mount_->Call<&FileSystem::MoveClusters>(stream, vcn,
                                              Extent{int64_t(last.lcn + last.count - 1), 1});
      // Only after the move, or there would be no content left to move.
      FillImage(base::Bytes{0}, ToRanges(*this, {{int64_t(extent.lcn + index), 1}})[0]);
    }
  }
}

void Volume::MakeSparse(const std::wstring& path) {
  mount_->Call<&FileSystem::MakeSparse>(Made(*mount_, path).file);
}

void Volume::MakeCompressed(const std::wstring& path) {
  mount_->Call<&FileSystem::SetCompressed>(Made(*mount_, path).file, true);
}

void Volume::MakeHardLink(const std::wstring& path, const std::wstring& existing) {
  const Exclusive exclusive;
  const Place place = machine::Locate(*mount_, L"\\" + path, Walk::kMakeFolders);
  // The folders are made before this, so they remain even if the existing file turns out to be
  // missing.
  mount_->Call<&FileSystem::Link>(Existing(*mount_, existing).file, place.folder, place.name);
}

void Volume::MakeJunction(const std::wstring& path, const std::wstring& target) {
  const base::Bytes data = LinkData(IO_REPARSE_TAG_MOUNT_POINT, target);
  mount_->Call<&FileSystem::SetReparseData>(Made(*mount_, path, FILE_ATTRIBUTE_DIRECTORY).file,
                                            data);
}

void Volume::MakeSymbolicLink(const std::wstring& path, const std::wstring& target, bool folder) {
  const base::Bytes data = LinkData(IO_REPARSE_TAG_SYMLINK, target);
  // Windows tells a link to a folder from a link to a file by this attribute of the link itself.
  const ULONG attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  mount_->Call<&FileSystem::SetReparseData>(Made(*mount_, path, attributes).file, data);
}

// A file's cluster is put right behind the MFT, and files are added until the MFT has to jump it.
void Volume::FragmentMft(int pieces) {
  const Stream mft = Existing(*mount_, L"$MFT");
  const auto extents = [&] { return mount_->Call<&FileSystem::Extents>(mft); };
  int files = List(Exists(L"mft-filler") ? L"mft-filler" : L"").size();
  const auto next_name = [&] { return base::Format(L"mft-filler\\%d", ++files); };
  while (std::ssize(extents()) < pieces) {
    const std::wstring obstacle = next_name();
    // At least a cluster, and more than fits into the file's own record, so that NTFS has to give
    // it clusters outside the MFT.
    WriteFile(obstacle, base::Bytes(std::max<size_t>(cluster_size(), mount_->facts().record_size)));
    // Read after the obstacle is written, as the record for that may have lengthened the MFT.
    const std::vector<Extent> before = extents();
    const Extent behind{int64_t(before.back().lcn + before.back().count), 1};
    for (const Extent& free : mount_->Call<&FileSystem::FreeExtents>()) {
      // The cluster before belongs to the MFT, so a free extent that holds this one must begin
      // with it. If none does, the place is taken already and nothing needs to move.
      if (free.lcn != behind.lcn) continue;
      mount_->Call<&FileSystem::MoveClusters>(Existing(*mount_, obstacle), 0, behind);
    }
    while (extents().size() == before.size()) Made(*mount_, next_name());
  }
}

bool Volume::Exists(const std::wstring& path) const {
  try {
    return Find(*mount_, path).has_value();
  } catch (const Refusal& refusal) {
    if (refusal.status() == STATUS_OBJECT_PATH_NOT_FOUND) return false;
    throw;
  }
}

base::Bytes Volume::ReadFile(const std::wstring& path) const {
  return mount_->Call<&FileSystem::Read>(Existing(*mount_, path), 0, UINT32_MAX);
}

std::string Volume::ReadText(const std::wstring& path) const {
  const base::Bytes content = ReadFile(path);
  return {content.begin(), content.end()};
}

void Volume::SetSecurity(const std::wstring& path, base::ByteSpan descriptor) {
  // Descriptors are kept with the mount and not written to the volume. The key is the file's id,
  // so hard links share one.
  mount_->security[Existing(*mount_, path).file] = {descriptor.begin(), descriptor.end()};
}

base::Bytes Volume::Security(const std::wstring& path) const {
  const auto found = mount_->security.find(Existing(*mount_, path).file);
  return found != mount_->security.end() ? found->second : base::Bytes{};
}

FileState Volume::State(const std::wstring& path) const {
  const protocol::Facts facts = mount_->Call<&FileSystem::Examine>(Existing(*mount_, path));
  return {facts.length,       facts.allocation,  ShownAttributes(facts), facts.times.creation,
          facts.times.access, facts.times.write, facts.times.change};
}

std::vector<std::wstring> Volume::List(const std::wstring& folder) const {
  std::vector<std::wstring> names;
  // An empty entry starts the folder from its beginning. The entries "." and ".." are not among
  // the names, as StreamFile adds those itself.
  for (const protocol::Entry& entry : mount_->Call<&FileSystem::List>(
           Existing(*mount_, folder).file, protocol::Entry{}, UINT32_MAX)) {
    names.push_back(entry.name);
  }
  return names;
}

std::vector<Range> Volume::RangesOf(const std::wstring& path) const {
  return ToRanges(*this, mount_->Call<&FileSystem::Extents>(Existing(*mount_, path)));
}

}  // namespace machine
