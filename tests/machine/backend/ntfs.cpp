/*
 * Serves a mounted NTFS volume through libntfs-3g. Methods open inodes by file id, change them in
 * memory, and rely on the closing of the handles to write them back; a failed library call becomes
 * a Refusal through Check, which reads errno. Names are looked up without regard to case, and the
 * spelling stored on disk is what comes back and what Remove and Rename work with. A name lives
 * both in the folder's index and in the file's record, so Unlink and AddName change the two
 * together.
 */
#include "tests/machine/backend/ntfs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "tests/machine/backend/ntfs_streams.h"

namespace machine::backend {
namespace {

// A descriptor that every new volume has in $Secure. With it a record is laid out as by Windows.
constexpr uint32_t kSharedSecurityId = 0x100;
constexpr uint32_t kVisibleAttributes = 0x7F27;
constexpr size_t kLongestLabel = 32;
constexpr size_t kLargestReparseData = 16 * 1024;

// The sequence number sits in the top 16 bits, so an id goes stale once its record is reused:
// record 64 with sequence number 2 gives 0x0002000000000040.
FileId IdOf(const ntfs_inode& inode) { return MK_MREF(inode.mft_no, inode.mrec->sequence_number); }

void Changed(const Inode& inode) {
  // A file's times and flags are repeated in its names and their index entries. This mark makes
  // the library refresh those copies when it syncs the inode.
  NInoFileNameSetDirty(inode);
  ntfs_inode_mark_dirty(inode.get());
}

void Touch(const Inode& folder) {
  ntfs_inode_update_times(folder.get(), static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME));
}

const FILE_NAME_ATTR& FileNameAt(const Search& search) {
  const auto* record = reinterpret_cast<const uint8_t*>(search->attr);
  return *reinterpret_cast<const FILE_NAME_ATTR*>(record + search->attr->value_offset);
}

Name NameOf(const FILE_NAME_ATTR& file_name) {
  return ToName(&file_name + 1, file_name.file_name_length);
}

class Ntfs : public NtfsStreams {
 public:
  explicit Ntfs(const Medium& medium) : NtfsStreams(medium) {}

  Name Label() override {
    s64 size = 0;
    // The library allocates the value with malloc and counts its size in bytes, so 10 bytes give 5
    // characters. A volume without a label gives an empty name.
    const std::unique_ptr<void, decltype(&std::free)> label{
        ntfs_attr_readall(volume_->vol_ni, AT_VOLUME_NAME, AT_UNNAMED, 0, &size), std::free};
    return label ? ToName(label.get(), size / sizeof(ntfschar)) : Name{};
  }

  void SetLabel(Name label) override {
    if (label.size() > kLongestLabel) Refuse(Status::kInvalidVolumeLabel);
    Check(ntfs_volume_rename(volume_.get(), Characters(label), label.size()) == 0);
    // The inode of the volume stays open as long as the mount, so no Closer writes it back; it is
    // synced by hand instead.
    Check(ntfs_inode_sync(volume_->vol_ni) == 0);
  }

  std::optional<Entry> Find(FileId folder, Name name) override {
    const FileId file =
        ntfs_inode_lookup_by_name(volume_.Open(folder).get(), Characters(name), name.size());
    // All bits set means failure. ENOENT is the one error that counts as an answer; the others
    // become refusals.
    if (file == ~FileId{0}) {
      Check(errno == ENOENT);
      return std::nullopt;
    }
    const Facts facts = Examine({file});
    const Inode inode = volume_.Open(file);
    return Entry{NameOf(FileNameAt(FindFileName(inode, folder, name))), {}, 1, facts};
  }

  // In the order of the index, and on from a name.
  std::vector<Entry> List(FileId folder, Entry after, uint32_t limit) override {
    std::vector<Entry> entries = ReadIndex(folder);
    std::erase_if(entries, [&](const Entry& entry) {
      return !after.name.empty() && Collate(entry.name, after.name) <= 0;
    });
    const auto end = entries.begin() + std::min<size_t>(limit, entries.size());
    // Puts in order just the entries to be returned, and the facts are then read for those alone.
    // From d, b, c, a with limit 2 and a start after a, the result is b and c.
    std::ranges::partial_sort(
        entries, end, [&](const Entry& a, const Entry& b) { return Collate(a.name, b.name) < 0; });
    entries.erase(end, entries.end());
    for (Entry& entry : entries) entry.facts = Examine({entry.facts.id});
    return entries;
  }

  FileId Create(FileId folder, Name name, uint32_t attributes) override {
    // Windows takes the lowest free record; the library would go on behind the last one.
    volume_->mft_data_pos = 0;
    Inode parent = volume_.Open(folder);
    const Inode inode{ntfs_create(parent.get(), kSharedSecurityId, Characters(name), name.size(),
                                  attributes & kAttributeDirectory ? S_IFDIR : S_IFREG)};
    Check(inode != nullptr);
    Touch(parent);
    // Closing the new inode makes the library open the folder by itself to refresh the index
    // entry. The folder is closed first, so that two copies of its record are not in memory at
    // once.
    parent.reset();
    Apply(inode, attributes);
    return IdOf(*inode);
  }

  void Remove(FileId folder, Name name) override {
    const Entry entry = Existing(folder, name);
    Inode inode = volume_.Open(entry.facts.id);
    Inode parent = volume_.Open(folder);
    // ntfs_delete closes both inodes itself, on failure too, hence the release of both handles.
    Check(ntfs_delete(volume_.get(), nullptr, inode.release(), parent.release(),
                      Characters(entry.name), entry.name.size()) == 0);
  }

  // The old name goes first, so that the record never has to hold both.
  void Rename(FileId folder, Name name, FileId new_folder, Name new_name) override {
    const Entry entry = Existing(folder, name);
    const Inode inode = volume_.Open(entry.facts.id);
    Unlink(inode, folder, entry.name);
    // A refused new name, for instance one that is taken, brings the old one back before the
    // refusal goes on. The open inode bridges the time without a name.
    try {
      AddName(inode, new_folder, new_name);
    } catch (const Refusal&) {
      AddName(inode, folder, entry.name);
      throw;
    }
  }

  void Link(FileId file, FileId folder, Name name) override {
    AddName(volume_.Open(file), folder, name);
  }

  Facts Examine(Stream stream) override {
    const OpenStream open{volume_, stream};
    const ntfs_inode& inode = *open.inode;
    const bool is_folder = inode.mrec->flags & MFT_RECORD_IS_DIRECTORY;
    Facts facts{};
    facts.id = IdOf(inode);
    facts.times = {static_cast<int64_t>(inode.creation_time),
                   static_cast<int64_t>(inode.last_access_time),
                   static_cast<int64_t>(inode.last_data_change_time),
                   static_cast<int64_t>(inode.last_mft_change_time)};
    // The directory bit is taken from the record's header and not from the stored flags.
    facts.attributes = (inode.flags & kVisibleAttributes) | (is_folder ? kAttributeDirectory : 0);
    facts.links = inode.mrec->link_count;
    // Has to come before the sizes: a folder without an index allocation has no attribute open.
    // Length and allocation stay 0.
    if (is_folder && stream.name.empty()) return facts;

    const bool has_holes = open->data_flags & (ATTR_IS_COMPRESSED | ATTR_IS_SPARSE);
    facts.length = open->data_size;
    // A resident value lies in the record, padded to 8 bytes: 13 bytes take 16. With holes or
    // compression, compressed_size counts the clusters really in use.
    facts.allocation = open.IsResident() ? RoundUp(facts.length, 8)
                       : has_holes       ? open->compressed_size
                                         : open->allocated_size;
    return facts;
  }

  void SetTimes(FileId file, Times times) override {
    const Inode inode = volume_.Open(file);
    // A time of zero or below means that the stored one stays.
    if (times.creation > 0) inode->creation_time = times.creation;
    if (times.access > 0) inode->last_access_time = times.access;
    if (times.write > 0) inode->last_data_change_time = times.write;
    if (times.change > 0) inode->last_mft_change_time = times.change;
    Changed(inode);
  }

  void SetAttributes(FileId file, uint32_t attributes) override {
    Apply(volume_.Open(file), attributes);
  }

  std::vector<Name> NamedStreams(FileId file) override {
    const Inode inode = volume_.Open(file);
    std::vector<Name> names;
    for (const Search search = StartSearch(inode.get()); FindNext(search, AT_DATA);) {
      const ATTR_RECORD& record = *search->attr;
      // Skips the unnamed data and the later extents of a long stream, which would list its name
      // again. lowest_vcn has a meaning in non-resident records alone, so that is tested first.
      if (record.name_length == 0 || (record.non_resident && record.lowest_vcn != 0)) continue;
      names.push_back(ToName(reinterpret_cast<const uint8_t*>(&record) + record.name_offset,
                             record.name_length));
    }
    return names;
  }

  void CreateStream(Stream stream) override {
    Check(ntfs_attr_add(volume_.Open(stream.file).get(), AT_DATA, Characters(stream.name),
                        stream.name.size(), nullptr, 0) == 0);
  }

  void RemoveStream(Stream stream) override {
    Check(ntfs_attr_rm(OpenStream{volume_, stream}.get()) == 0);
  }

  void MakeSparse(FileId file) override {
    const Inode inode = volume_.Open(file);
    inode->flags = static_cast<FILE_ATTR_FLAGS>(inode->flags | FILE_ATTR_SPARSE_FILE);
    Changed(inode);
  }

  Bytes ReparseData(FileId file) override {
    Bytes data(kLargestReparseData);
    const int size = ntfs_get_ntfs_reparse_data(volume_.Open(file).get(),
                                                reinterpret_cast<char*>(data.data()), data.size());
    // A negative size means failure, so a file without reparse data gives no bytes.
    data.resize(std::max(size, 0));
    return data;
  }

  void SetReparseData(FileId file, ByteSpan data) override {
    const Inode inode = volume_.Open(file);
    const auto* characters = reinterpret_cast<const char*>(data.data());
    Check((data.empty()
               ? ntfs_remove_ntfs_reparse_data(inode.get())
               : ntfs_set_ntfs_reparse_data(inode.get(), characters, data.size(), 0)) == 0);
  }

  // What libntfs-3g took from the boot sector and the table's first record when it mounted, and
  // keeps in memory: raw writes to those sectors since change none of it.
  TablePlace MftPlace() override {
    return {.lcn = static_cast<uint64_t>(volume_->mft_lcn),
            .mirror_lcn = static_cast<uint64_t>(volume_->mftmirr_lcn),
            .valid_length = static_cast<uint64_t>(volume_->mft_na->initialized_size),
            .zone_start = static_cast<uint64_t>(volume_->mft_zone_start),
            .zone_end = static_cast<uint64_t>(volume_->mft_zone_end)};
  }

 private:
  static void Apply(const Inode& inode, uint32_t attributes) {
    // Takes the settable bits from the caller and the rest from the inode, so that other bits in
    // the argument have no effect.
    inode->flags = static_cast<FILE_ATTR_FLAGS>((inode->flags & ~kSettableAttributes) |
                                                (attributes & kSettableAttributes));
    Changed(inode);
  }

  int Collate(const Name& a, const Name& b) const {
    return ntfs_names_full_collate(Characters(a), a.size(), Characters(b), b.size(), IGNORE_CASE,
                                   volume_->upcase, volume_->upcase_len);
  }

  Entry Existing(FileId folder, const Name& name) {
    const std::optional<Entry> entry = Find(folder, name);
    if (!entry) Refuse(Status::kNameNotFound);
    return *entry;
  }

  // Names and ids only.
  std::vector<Entry> ReadIndex(FileId folder) const {
    const ntfs_filldir_t collect = [](void* list, const ntfschar* characters, int count, int, s64,
                                      MFT_REF file, unsigned) {
      Entry entry{ToName(characters, count), {}, 1, {}};
      entry.facts.id = file;
      // Leaves out the volume's own metadata files, which have the low record numbers, and the
      // folder's entries for itself and its parent.
      if (MREF(file) >= FILE_first_user && entry.name != u"." && entry.name != u"..") {
        static_cast<std::vector<Entry>*>(list)->push_back(std::move(entry));
      }
      return 0;
    };
    std::vector<Entry> entries;
    s64 position = 0;
    const Inode inode = volume_.Open(folder);
    // While it ignores case, the library lists in lower case.
    NVolSetCaseSensitive(volume_);
    const int result = ntfs_readdir(inode.get(), &position, &entries, collect);
    // Goes before Check, which may throw and would leave later lookups sensitive to case.
    NVolClearCaseSensitive(volume_);
    Check(result == 0);
    return entries;
  }

  // Leaves the search on the file's matching name. A file may have several names, even the same
  // one in different folders, so both folder and name must match. The callers found the name
  // through the index, so a record that lacks it counts as corrupt.
  Search FindFileName(const Inode& inode, FileId folder, const Name& name) const {
    for (Search search = StartSearch(inode.get()); FindNext(search, AT_FILE_NAME);) {
      const FILE_NAME_ATTR& file_name = FileNameAt(search);
      if (MREF(file_name.parent_directory) == MREF(folder) &&
          Collate(NameOf(file_name), name) == 0) {
        return search;
      }
    }
    Refuse(Status::kFileCorrupt);
  }

  void Unlink(const Inode& inode, FileId folder, const Name& name) {
    const Inode parent = volume_.Open(folder);
    const Search search = FindFileName(inode, folder, name);
    // The index entry goes first, as its key is read from the attribute that the next step
    // removes.
    Check(ntfs_index_remove(parent.get(), inode.get(), &FileNameAt(search),
                            search->attr->value_length) == 0);
    Check(ntfs_attr_record_rm(search.get()) == 0);
    // ntfs_link raises the count itself, but here the attribute is removed by hand, so the count
    // must follow.
    --inode->mrec->link_count;
    Touch(parent);
  }

  void AddName(const Inode& inode, FileId folder, const Name& name) {
    const Inode parent = volume_.Open(folder);
    Check(ntfs_link(inode.get(), parent.get(), Characters(name), name.size()) == 0);
    Touch(parent);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MountNtfs(const Medium& medium) {
  return std::make_unique<Ntfs>(medium);
}

}  // namespace machine::backend
