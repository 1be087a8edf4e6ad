/*
 * Models the file system that Windows keeps mounted on a volume, with the real work done by a back
 * end reached through remote calls. MountedFile registers its handle with the volume's Mount,
 * which reloads its view of the image when that is stale and no file is open. Requests reach the
 * back end through Probe, facts or number, so a pending write-back or reload happens first. Under
 * a lock, NoteLock records the sectors in use, NoteLockedWrite saves their old content, and the
 * first probe after the unlock puts it back. The two functions at the end check sharing and the
 * shape of raw transfers.
 */
#include "tests/machine/storage/mount.h"

#include "tests/machine/io/system_calls.h"

namespace machine {
namespace {

using protocol::Host;

// The most that the adapter of a disk may ask for.
constexpr uintptr_t kBufferAlignment = 512;
constexpr LONG kLongestName = 255;

// The share flags that others must grant to these rights.
ULONG SharingNeededBy(ACCESS_MASK access) {
  // Reading together with DELETE needs FILE_SHARE_READ and FILE_SHARE_DELETE; access to attributes
  // alone needs nothing and yields 0.
  return (access & (FILE_READ_DATA | FILE_EXECUTE) ? FILE_SHARE_READ : 0) |
         (access & kWritesData ? FILE_SHARE_WRITE : 0) | (access & DELETE ? FILE_SHARE_DELETE : 0);
}

FILE_FS_FULL_SIZE_INFORMATION Sizes(Mount& mount) {
  const uint32_t sector = mount.volume().disk().sector_size();
  const protocol::VolumeFacts* facts = mount.Probe();
  // Without a file system the volume counts as entirely free, in units of one sector: 1 MiB with
  // 512-byte sectors gives 2048 units. With one, 4096-byte clusters give 8 sectors per unit.
  const LARGE_INTEGER total = Large(facts ? facts->clusters : mount.volume().size() / sector);
  const LARGE_INTEGER free = facts ? Large(mount.FreeClusters()) : total;
  return {total, free, free, facts ? facts->cluster_size / sector : 1, sector};
}

base::Bytes Attributes(Mount& mount) {
  constexpr ULONG kOfFat = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  constexpr ULONG kOfNtfs = kOfFat | FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS |
                            FILE_FILE_COMPRESSION | FILE_SUPPORTS_SPARSE_FILES |
                            FILE_SUPPORTS_REPARSE_POINTS | FILE_NAMED_STREAMS;
  const auto describe = [&](std::wstring_view name, ULONG flags, LONG longest_name) {
    if (mount.volume().disk().write_protected) flags |= FILE_READ_ONLY_VOLUME;
    FILE_FS_ATTRIBUTE_INFORMATION info{flags, {}, ByteLength(name), {}};
    info.MaximumComponentNameLength = longest_name;
    return WithText(info, offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName), name);
  };
  // Must come first, since IsNtfs and facts refuse a volume that has no file system.
  if (mount.Probe() == nullptr) return describe(L"RAW", 0, 0);
  if (mount.IsNtfs()) return describe(L"NTFS", kOfNtfs, kLongestName);
  return describe(mount.facts().fat_bits == 32 ? L"FAT32" : L"FAT", kOfFat, kLongestName);
}

base::Bytes Identity(Mount& mount) {
  const protocol::VolumeFacts* facts = mount.Probe();
  // The label is asked for only when a file system was found, because Call would refuse otherwise;
  // a raw volume answers with an empty label and serial number 0.
  const std::wstring label = facts ? mount.Call<&FileSystem::Label>() : L"";
  const FILE_FS_VOLUME_INFORMATION info{
      {}, facts ? ULONG(facts->serial_number) : 0, ByteLength(label), FALSE, {}};
  return WithText(info, offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel), label);
}

}  // namespace

MountedFile::MountedFile(Volume& volume, const OpenRequest& request)
    : File(volume.shared_from_this(), request), volume_(volume) {
  volume.mount().open_files.push_back(this);
}

MountedFile::~MountedFile() {
  const Exclusive exclusive;
  // By now the derived parts are gone, so this class's own Close is named. It may run a second
  // time after an explicit Close: the handle is then no longer in the list nor the lock holder,
  // and nothing happens.
  MountedFile::Close();
}

void MountedFile::Close() {
  Mount& mount = volume_.mount();
  std::erase(mount.open_files, this);
  // Closing the handle that holds the lock unlocks the volume, and NoteUnlock schedules the
  // write-back if sectors were saved.
  if (mount.lock_holder == this) {
    mount.lock_holder = nullptr;
    mount.NoteUnlock();
  }
}

Mount& MountedFile::mount() const {
  if (dismounted) throw Refusal{STATUS_VOLUME_DISMOUNTED};
  return volume_.mount();
}

NTSTATUS MountedFile::QueryVolume(ULONG info_class, Answer& answer) {
  constexpr NTSTATUS kTooSmall = STATUS_INFO_LENGTH_MISMATCH;
  switch (info_class) {
    case FileFsVolumeInformation:
      return answer.ReplyPartly(Identity(mount()), sizeof(FILE_FS_VOLUME_INFORMATION), kTooSmall);
    case FileFsSizeInformation: {
      const FILE_FS_FULL_SIZE_INFORMATION all = Sizes(mount());
      return answer.Reply(
          FILE_FS_SIZE_INFORMATION{all.TotalAllocationUnits, all.ActualAvailableAllocationUnits,
                                   all.SectorsPerAllocationUnit, all.BytesPerSector},
          kTooSmall);
    }
    case FileFsFullSizeInformation:
      return answer.Reply(Sizes(mount()), kTooSmall);
    // Answered from the volume device without mount(), so a dismounted handle gets this answer
    // where the other classes refuse.
    case FileFsDeviceInformation:
      return answer.Reply(
          FILE_FS_DEVICE_INFORMATION{volume_.device_type,
                                     volume_.characteristics | FILE_DEVICE_IS_MOUNTED},
          kTooSmall);
    case FileFsAttributeInformation:
      return answer.ReplyPartly(Attributes(mount()), sizeof(FILE_FS_ATTRIBUTE_INFORMATION),
                                kTooSmall);
    default:
      return Unknown(L"the volume information class", info_class);
  }
}

NTSTATUS MountedFile::SetVolume(ULONG info_class, base::ByteSpan input) {
  if (info_class != FileFsLabelInformation) return Unknown(L"the volume setting", info_class);
  if (input.size() < sizeof(FILE_FS_LABEL_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  if (volume_.disk().write_protected) return STATUS_MEDIA_WRITE_PROTECTED;
  base::ByteReader reader{input};
  // The text is preceded by its length. A length that runs past the input leaves the reader not
  // ok, and the label on the volume stays untouched.
  const std::wstring label = reader.ReadText(reader.Read<ULONG>());
  if (!reader.ok()) return STATUS_INVALID_PARAMETER;
  mount().Call<&FileSystem::SetLabel>(label);
  return STATUS_SUCCESS;
}

Mount::~Mount() {
  // An exception that left a destructor would end the process, hence the remote call runs inside
  // Guarded.
  Guarded([&] {
    remote::Call<&Host::Unmount>(number_);
    return STATUS_SUCCESS;
  });
}

const protocol::VolumeFacts* Mount::Probe() {
  const Exclusive exclusive;
  // The write-back comes first and doesn't wait for open files to close; it reloads by itself and
  // so clears stale_. A plain stale state waits until no file is open, and until then the earlier
  // facts are returned.
  if (is_write_back_due_) WriteBack();
  if (stale_ && open_files.empty()) Reload();
  return number_ != 0 ? &facts_ : nullptr;
}

void Mount::Reload() {
  // The number changes with each reload, so callers must fetch it anew through number(). Unmount
  // is called with 0 too, when nothing was mounted before.
  remote::Call<&Host::Unmount>(number_);
  number_ = remote::Call<&Host::Mount>(volume_.Locate(), volume_.disk().sector_size());
  if (number_ != 0) facts_ = remote::CallOn<&FileSystem::Describe>(number_);
  // A reload can end the mounted state but not begin it; EnsureMounted does that.
  mounted_ = mounted_ && number_ != 0;
  stale_ = false;
}

void Mount::NoteLock() {
  if (!mounted_ || Probe() == nullptr) return;
  if (is_write_back_due_) WriteBack();
  const uint32_t sector = volume_.disk().sector_size();
  const uint64_t sectors = volume_.size() / sector;
  // The sizes differ at the first lock and after a dismount, which empties both lists. Otherwise
  // kept_ needs no reset here, as WriteBack has cleared it.
  if (in_use_.size() != sectors) {
    in_use_.assign(sectors, false);
    kept_.assign(sectors, false);
  }
  const base::Bytes bitmap =
      remote::CallOn<&FileSystem::Bitmap>(number_, 0, base::DivideRoundingUp(facts_.clusters, 8));
  // Maps each sector to its cluster's bit. With 512-byte sectors, data from 16384 on and 4096-byte
  // clusters, sector 50 lies at 25600, in cluster (25600 - 16384) / 4096 = 2, which is bit 2 of
  // byte 0. Sectors ahead of the data area count as used; those behind the last cluster don't, and
  // the comparison keeps them from reaching bitmap.at.
  for (uint64_t number = 0; number < sectors; ++number) {
    const uint64_t offset = number * sector;
    if (offset < facts_.data_offset) {
      in_use_[number] = offset < facts_.length;
      continue;
    }
    const uint64_t cluster = (offset - facts_.data_offset) / facts_.cluster_size;
    in_use_[number] = cluster < facts_.clusters && (bitmap.at(cluster / 8) >> (cluster % 8) & 1);
  }
}

// Must run before the write reaches the disk, since it reads the old content from there. Used
// sectors are saved in runs: a write of 2048 bytes at 1024 touches sectors 2 to 5, and if 4 is
// free it saves 2 and 3 together, then 5. A sector already kept is passed over, so its copy stays
// the one from before the first write.
void Mount::NoteLockedWrite(uint64_t offset, uint64_t length) {
  const uint32_t sector = volume_.disk().sector_size();
  for (uint64_t number = offset / sector; number * sector < offset + length; ++number) {
    if (number >= in_use_.size() || !in_use_[number] || kept_[number]) continue;
    uint64_t end = number;
    while (end < in_use_.size() && end * sector < offset + length && in_use_[end] && !kept_[end]) {
      kept_[end++] = true;
    }
    // An index rather than a pointer, because later growth of copies_ may move its memory.
    const size_t start = copies_.size();
    const size_t size = (end - number) * sector;
    copies_.resize(start + size);
    volume_.disk().ReadSectors(volume_.offset() + number * sector, {&copies_[start], size});
    cache_.push_back({number * sector, start, size});
    // The loop's increment also steps over sector end, which is harmless: the run stopped there
    // because that sector is out of range, unused or already kept.
    number = end;
  }
}

void Mount::WriteBack() {
  // The flag and both lists are cleared before the disk is touched, so the same copies can't be
  // written twice, even if a write throws. Reload comes last so that the file system is read with
  // the old sectors back in place.
  is_write_back_due_ = false;
  const HeldVector<CachedSectors> cache = std::exchange(cache_, {});
  const HeldVector<uint8_t> copies = std::exchange(copies_, {});
  for (const CachedSectors& sectors : cache) {
    volume_.disk().WriteSectors(volume_.offset() + sectors.offset,
                                {&copies[sectors.start], sectors.length});
  }
  kept_.assign(kept_.size(), false);
  Reload();
}

const protocol::VolumeFacts& Mount::facts() {
  if (Probe() == nullptr) throw Refusal{STATUS_UNRECOGNIZED_VOLUME};
  return facts_;
}

uint32_t Mount::number() {
  // Called for its effects: it refuses when there is no file system, and its probe may reload and
  // change number_, which must be read afterwards.
  facts();
  return number_;
}

uint64_t Mount::FreeClusters() { return Call<&FileSystem::FreeClusters>(); }

void Mount::EnsureMounted() { mounted_ = Probe() != nullptr; }

void Mount::Dismount() {
  // The handles stay open but refuse from now on. Emptying the list also lets the next Probe
  // reload, which it won't do while files are open.
  for (MountedFile* file : std::exchange(open_files, {})) file->dismounted = true;
  delete_pending.clear();
  mounted_ = false;
  stale_ = true;
  // The saved sectors are dropped unwritten, so what raw writes changed under the lock stays on
  // the disk. With in_use_ empty, NoteRawWrite marks the volume stale again even while a lock
  // holder remains.
  cache_ = {};
  copies_ = {};
  in_use_ = {};
  kept_ = {};
  is_write_back_due_ = false;
}

bool Mount::Protects(uint64_t offset, uint64_t length) const {
  // Tests for an overlap with the range from boot_length to the end of the file system. If
  // boot_length is 8192, a write of 8192 bytes at 0 passes, but the same write at 4096 ends at
  // 12288 and is held off.
  return ProtectsFromDisk() && offset < facts_.length && offset + length > facts_.boot_length;
}

bool Mount::ProtectsFromDisk() const {
  const bool guards =
      volume_.guards_raw_writes || volume_.disk().pc().version().AtLeast(Windows::kVista);
  // A lock lifts the protection for all writers, as nothing here asks who is writing.
  return guards && mounted_ && lock_holder == nullptr;
}

bool CanShare(const OpenRequest& request, const File& other) {
  // Sharing is checked both ways: the other handle must share what this open needs, and this open
  // must share what the other already uses. A writer that shares reading can join a reader that
  // shares reading and writing, but not one that shares reading alone. If either side needs
  // nothing, the share flags don't matter.
  const ULONG needed = SharingNeededBy(request.access);
  const ULONG held = SharingNeededBy(other.access());
  return needed == 0 || held == 0 ||
         ((needed & ~other.share()) == 0 && (held & ~request.share) == 0);
}

void RequireWholeSectors(const File& file, uint32_t sector_size, uint64_t offset,
                         base::ByteSpan data) {
  // Memory alignment counts for unbuffered handles only, and is 512 whatever the sector size.
  // Offset and length are tested for all: with 512-byte sectors 1536 bytes at 1024 pass, with
  // 4096-byte sectors they don't.
  const bool misplaced = (file.options() & FILE_NO_INTERMEDIATE_BUFFERING) &&
                         reinterpret_cast<uintptr_t>(data.data()) % kBufferAlignment != 0;
  if (misplaced || offset % sector_size != 0 || data.size() % sector_size != 0) {
    throw Refusal{STATUS_INVALID_PARAMETER};
  }
}

}  // namespace machine
