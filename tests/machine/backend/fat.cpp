/*
 * Serves a FAT volume through the shared cluster code. Folders and entries are read afresh from
 * the medium when needed and written straight back, while FatTable keeps the allocation table in
 * memory. The way to a file's data runs from its id to the medium offset of its short entry, and
 * from the cluster in that entry through the chain to extents. Ids and valid lengths live in
 * memory as long as the mount, so ids_ and offsets_ have to change together when an entry moves or
 * goes.
 */
#include "tests/machine/backend/fat.h"

#include <algorithm>
#include <map>

#include "tests/machine/backend/cluster_file_system.h"
#include "tests/machine/backend/fat_entries.h"
#include "tests/machine/backend/fat_table.h"

namespace machine::backend {
namespace {

constexpr FileId kRoot = 1;
// Attribute bits that a caller may set. The directory bit is not among them, so SetAttributes
// cannot turn a file into a folder.
constexpr uint32_t kFatAttributes = 0x27;
// The size field of an entry has 32 bits.
constexpr uint64_t kLargestFile = 0xFFFFFFFF;

ShortName Padded(const Name& text) {
  ShortName name;
  name.fill(' ');
  std::ranges::copy(text, name.begin());
  return name;
}

// A live name in a folder: the entries from `first` to the short one, `last`.
struct Item {
  size_t first;
  size_t last;
  Name name;
};

// A snapshot of a folder: offsets[i] is where entries[i] lies on the medium, and items hold
// indexes into both. Later writes to the medium do not show up in it.
struct Folder {
  std::vector<FatEntry> entries;
  std::vector<uint64_t> offsets;
  size_t end = 0;  // the first entry that was never used
  std::vector<Item> items;
  std::optional<size_t> label;

  // Walks up to the first unused entry. `first` marks where the current run of long entries began;
  // a deleted, label or short entry ends the run. With long entries at 2 and 3 and their short one
  // at 4, the item is {2, 4, name}.
  void Parse() {
    for (size_t first = 0; end < entries.size() && entries[end].name[0] != FatEntry::kEnd; ++end) {
      const FatEntry& entry = entries[end];
      const bool live = entry.name[0] != FatEntry::kDeleted;
      if (live && entry.IsLongName()) continue;
      if (live && (entry.attributes & FatEntry::kLabel)) {
        label = end;
      } else if (live && entry.name[0] != '.') {
        // Long entries that do not belong to this short entry decode to an empty name; the item
        // then covers the short entry alone.
        const Name name = DecodeLongName({&entries[first], &entry}, entry);
        items.push_back(name.empty() ? Item{end, end, entry.GetName()} : Item{first, end, name});
      }
      first = end + 1;
    }
  }

  const Item* Find(const Name& name) const {
    const Name wanted = ToUpper(name);
    const auto item = std::ranges::find_if(items, [&](const Item& each) {
      return ToUpper(each.name) == wanted || entries[each.last].GetName() == wanted;
    });
    return item == items.end() ? nullptr : &*item;
  }

  const Item& Existing(const Name& name) const {
    const Item* item = Find(name);
    if (item == nullptr) Refuse(Status::kNameNotFound);
    return *item;
  }

  std::vector<ShortName> ShortNames() const {
    std::vector<ShortName> names;
    for (const Item& item : items) names.push_back(entries[item.last].name);
    return names;
  }

  // As Windows does: entries that were never used first, then deleted ones.
  std::optional<size_t> FindRoom(size_t count) const {
    if (end + count <= entries.size()) return end;
    // Deleted entries may join up with the unused tail. With 16 entries, end at 15, and 13 and 14
    // deleted, a count of 3 completes its run at index 15 and gives 13.
    for (size_t index = 0, run = 0; index < entries.size(); ++index) {
      run = index >= end || entries[index].name[0] == FatEntry::kDeleted ? run + 1 : 0;
      if (run == count) return index + 1 - count;
    }
    return std::nullopt;
  }
};

class Fat : public ClusterFileSystem {
 public:
  explicit Fat(const Medium& medium) : ClusterFileSystem(medium), table_(medium) {
    facts_ = table_.facts();
    facts_.root = kRoot;
  }

  // Raw writes to the boot sector since the mount change none of it.
  Bytes MountedBootSector() override { return table_.boot_head(); }

  Name Label() override {
    const Folder root = ReadFolder(kRoot);
    if (!root.label) return {};
    const ShortName& name = root.entries[*root.label].name;
    const Name label(name.begin(), name.end());
    return label.substr(0, label.find_last_not_of(u' ') + 1);
  }

  void SetLabel(Name label) override {
    FatEntry entry{};
    if (label.size() > entry.name.size() ||
        label.find_first_of(u"*?.,;:/\\|+=<>[]\"") != Name::npos) {
      Refuse(Status::kInvalidVolumeLabel);
    }
    const Folder root = ReadFolder(kRoot);
    if (root.label) Erase(root, {*root.label, *root.label, {}});
    entry.name = Padded(label.empty() ? u"NO NAME" : ToUpper(label));
    entry.attributes = FatEntry::kLabel;
    if (!label.empty()) Insert(kRoot, {entry});
    for (const uint64_t offset : table_.label_offsets()) medium_.Put(offset, entry.name);
  }

  Bytes Bitmap(uint64_t first_byte, uint32_t size) override {
    Bytes bitmap(size);
    // Bit 0 of the first byte stands for cluster first_byte * 8, so a first_byte of 2 starts at
    // 16. Bits past the last cluster stay 0.
    for (uint64_t bit = 0, lcn = first_byte * 8; bit < size * 8 && lcn < facts_.clusters; ++bit) {
      bitmap[bit / 8] |= table_.IsUsed(lcn++) << bit % 8;
    }
    return bitmap;
  }

  std::optional<Entry> Find(FileId parent, Name name) override {
    const Folder folder = ReadFolder(parent);
    const Item* item = folder.Find(name);
    return item != nullptr ? std::optional{ToEntry(folder, *item)} : std::nullopt;
  }

  std::vector<Entry> List(FileId parent, Entry after, uint32_t limit) override {
    const Folder folder = ReadFolder(parent);
    std::vector<Entry> entries;
    for (const Item& item : folder.items) {
      // ToEntry gives last + 1 as the position, so an item ending at 4 has position 5, and the
      // next call goes on with items ending at 5 or later.
      if (item.last >= after.position && entries.size() < limit) {
        entries.push_back(ToEntry(folder, item));
      }
    }
    return entries;
  }

  FileId Create(FileId parent, Name name, uint32_t attributes) override {
    FatEntry entry{};
    entry.attributes = attributes & (kFatAttributes | kAttributeDirectory);
    entry.SetTimes({Now(), Now(), Now(), 0});
    if (attributes & kAttributeDirectory) entry.SetCluster(NewFolderCluster(entry, parent));
    try {
      return IdAt(Insert(parent, EncodeName(name, entry, ReadFolder(parent).ShortNames())));
    } catch (const Refusal&) {
      // A new folder already owns its first cluster here, which would stay marked as used without
      // a name. For a file the cluster is 0 and the chain is empty.
      Release(table_.Chain(entry.Cluster()));
      throw;
    }
  }

  void Remove(FileId parent, Name name) override {
    const Folder folder = ReadFolder(parent);
    const Item& item = folder.Existing(name);
    const FileId file = IdAt(folder.offsets[item.last]);
    // Parse leaves out "." and "..", so a folder with just those two counts as empty.
    if (IsFolder(file) && !ReadFolder(file).items.empty()) Refuse(Status::kDirectoryNotEmpty);
    Release(Load({file}).extents);
    Erase(folder, item);
    // The offset may later hold another file's entry, which would take over this id if it stayed
    // in the map.
    ids_.erase(offsets_.at(file));
    offsets_.erase(file);
  }

  // A name that needs as many entries as the old one takes their place. Otherwise those are left
  // behind as deleted.
  void Rename(FileId parent, Name name, FileId new_parent, Name new_name) override {
    const Folder folder = ReadFolder(parent);
    const Item& item = folder.Existing(name);
    const std::vector<FatEntry> entries =
        EncodeName(new_name, folder.entries[item.last], ReadFolder(new_parent).ShortNames());
    if (new_parent == parent && entries.size() == item.last + 1 - item.first) {
      Place(folder, item.first, entries);
      return;
    }
    const FileId file = IdAt(folder.offsets[item.last]);
    // The old entries are still live at this point, so Insert cannot choose their places.
    const uint64_t offset = Insert(new_parent, entries);
    Erase(folder, item);
    ids_.erase(offsets_.at(file));
    ids_[offset] = file;
    offsets_[file] = offset;
    if (IsFolder(file)) {
      Folder moved = ReadFolder(file);
      // Entry 1 is "..", which has to name the new parent; for the root that is cluster 0, as
      // EntryOf gives it.
      moved.entries.at(1).SetCluster(EntryOf(new_parent).Cluster());
      Place(moved, 1, {moved.entries[1]});
    }
  }

  Facts Examine(Stream stream) override {
    const FatEntry entry = EntryOf(stream.file);
    const uint64_t clusters = IsFolder(stream.file) ? 0 : Load(stream).Clusters();
    return {stream.file,      entry.GetTimes(),
            entry.size,       clusters * facts_.cluster_size,
            entry.attributes, 1};
  }

  void SetTimes(FileId file, Times times) override {
    Change(file, [&](FatEntry& entry) { entry.SetTimes(times); });
  }

  void SetAttributes(FileId file, uint32_t attributes) override {
    Change(file, [&](FatEntry& entry) {
      entry.attributes = (entry.attributes & ~kFatAttributes) | (attributes & kFatAttributes);
    });
  }

  void SetLength(Stream stream, uint64_t length) override {
    if (length > kLargestFile) Refuse(Status::kDiskFull);
    ClusterFileSystem::SetLength(stream, length);
  }

  // FAT has no place for a valid length, so what was never written is cleared now.
  void Settle(Stream stream) override {
    // Load has to come before the erase: once the valid length is gone, the whole length counts as
    // valid and nothing would be cleared.
    const Layout layout = Load(stream);
    ZeroClusters(layout, layout.valid_length, layout.length);
    valid_lengths_.erase(stream.file);
  }

  void MoveClusters(Stream stream, uint64_t vcn, Extent target) override {
    // offsets_ holds the medium offsets of entries, which would go stale if the clusters of a
    // folder moved.
    if (IsFolder(stream.file)) Refuse(Status::kInvalidParameter);
    ClusterFileSystem::MoveClusters(stream, vcn, target);
  }

 private:
  Layout Load(const Stream& stream) override {
    const FatEntry entry = EntryOf(stream.file);
    const auto valid = valid_lengths_.find(stream.file);
    return {.extents = table_.Chain(stream.file == kRoot ? table_.root_cluster() : entry.Cluster()),
            .length = entry.size,
            .valid_length = valid == valid_lengths_.end() ? entry.size : valid->second};
  }

  // Links the chain first, since the entry needs its first cluster. The valid length stays in
  // memory, where Load finds it. The root has no entry to change, so Change refuses it.
  void Store(const Stream& stream, const Layout& layout) override {
    Change(stream.file, [&](FatEntry& entry) {
      entry.SetCluster(table_.Link(layout.extents));
      entry.size = layout.length;
    });
    valid_lengths_[stream.file] = layout.valid_length;
  }

  void Mark(Extent extent, bool used) override { table_.Mark(extent, used); }
  uint64_t FreeClusters() override { return table_.free_count(); }

  FileId IdAt(uint64_t offset) {
    const auto [known, added] = ids_.try_emplace(offset, last_id_ + 1);
    if (added) offsets_[++last_id_] = offset;
    return known->second;
  }

  // The root has no entry on the medium, so one is made up for it with the directory bit and
  // cluster 0.
  FatEntry EntryOf(FileId file) const {
    if (file != kRoot) return medium_.Get<FatEntry>(offsets_.at(file));
    FatEntry root{};
    root.attributes = kAttributeDirectory;
    return root;
  }

  bool IsFolder(FileId file) const { return EntryOf(file).attributes & kAttributeDirectory; }

  void Change(FileId file, const std::function<void(FatEntry&)>& change) {
    if (file == kRoot) Refuse(Status::kInvalidParameter);
    FatEntry entry = EntryOf(file);
    change(entry);
    medium_.Put(offsets_.at(file), entry);
  }

  Entry ToEntry(const Folder& folder, const Item& item) {
    return {item.name, item.first == item.last ? Name{} : folder.entries[item.last].GetName(),
            item.last + 1, Examine({IdAt(folder.offsets[item.last])})};
  }

  Folder ReadFolder(FileId file) {
    Folder folder;
    const auto read = [&](uint64_t offset, uint64_t end) {
      const size_t known = folder.entries.size();
      folder.entries.resize(known + (end - offset) / sizeof(FatEntry));
      medium_.Read(offset, {reinterpret_cast<uint8_t*>(&folder.entries[known]), end - offset});
      for (; offset < end; offset += sizeof(FatEntry)) folder.offsets.push_back(offset);
    };
    // On FAT12 and FAT16 the root is a fixed stretch ahead of the data area, outside any chain.
    if (file == kRoot && facts_.fat_bits != 32) read(table_.root_offset(), facts_.data_offset);
    for (const Extent& extent : Load({file}).extents) {
      read(OffsetOf(extent.lcn), OffsetOf(extent.lcn + extent.count));
    }
    folder.Parse();
    return folder;
  }

  // Adds one cleared cluster. Clusters come with old data in them, which Parse would take for
  // entries, whereas zeros read as kEnd.
  void Grow(Layout& folder) {
    const uint64_t size = folder.Clusters() * facts_.cluster_size;
    Fit(folder, size + facts_.cluster_size);
    ZeroClusters(folder, size, size + facts_.cluster_size);
  }

  uint32_t NewFolderCluster(FatEntry entry, FileId parent) {
    Layout layout;
    Grow(layout);
    const uint32_t cluster = table_.Link(layout.extents);
    const uint64_t offset = OffsetOf(layout.extents[0].lcn);
    entry.name = Padded(u".");
    entry.SetCluster(cluster);
    medium_.Put(offset, entry);
    entry.name = Padded(u"..");
    entry.SetCluster(EntryOf(parent).Cluster());
    medium_.Put(offset + sizeof entry, entry);
    return cluster;
  }

  // Gives the offset of the last entry.
  uint64_t Insert(FileId parent, const std::vector<FatEntry>& entries) {
    // Looks for room again after each added cluster, so a long run of entries may grow the folder
    // more than once.
    while (true) {
      const Folder folder = ReadFolder(parent);
      if (const std::optional<size_t> room = folder.FindRoom(entries.size())) {
        Place(folder, *room, entries);
        return folder.offsets[*room + entries.size() - 1];
      }
      Layout layout = Load({parent});
      if (layout.extents.empty()) Refuse(Status::kCannotMake);
      Grow(layout);
      // The folder's own entry is not rewritten, so this relies on its first cluster staying the
      // same.
      table_.Link(layout.extents);
    }
  }

  void Place(const Folder& folder, size_t index, const std::vector<FatEntry>& entries) {
    for (const FatEntry& entry : entries) medium_.Put(folder.offsets[index++], entry);
  }

  void Erase(const Folder& folder, const Item& item) {
    for (size_t index = item.first; index <= item.last; ++index) {
      medium_.Put(folder.offsets[index], FatEntry::kDeleted);
    }
  }

  FatTable table_;
  // A file keeps its id when its short entry moves.
  FileId last_id_ = kRoot;
  std::map<uint64_t, FileId> ids_;
  std::map<FileId, uint64_t> offsets_;
  // Holds a file from its first Store until Settle. A file that is not in it is valid up to its
  // size.
  std::map<FileId, uint64_t> valid_lengths_;
};

}  // namespace

std::unique_ptr<FileSystem> MountFat(const Medium& medium) { return std::make_unique<Fat>(medium); }

}  // namespace machine::backend
