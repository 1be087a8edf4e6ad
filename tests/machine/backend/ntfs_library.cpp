/*
 * Runs libntfs-3g on a Medium instead of a real device. The library's reads and writes come back
 * through a table of functions, which find their NtfsVolume in the device's private pointer.
 * Errors cross the border both ways: Transferred turns a Refusal into errno, and Check turns errno
 * into a Refusal. Writes during unmounting are dropped, so what has to last must be synced before.
 */
#include "tests/machine/backend/ntfs_library.h"

#include <cerrno>

namespace machine::backend {
namespace {

// An exception must not pass through the library's C frames, so a refused transfer is reported as
// EIO and -1.
template <typename Action>
s64 Transferred(s64 count, Action action) {
  try {
    action();
    return count;
  } catch (const Refusal&) {
    errno = EIO;
    return -1;
  }
}

}  // namespace

// Has to follow the library call directly, before anything else can change errno.
void Check(bool succeeded) {
  if (succeeded) return;
  switch (errno) {
    case ENOSPC:
      Refuse(Status::kDiskFull);
    case ENOENT:
      Refuse(Status::kNameNotFound);
    case EEXIST:
      Refuse(Status::kNameCollision);
    case ENOTEMPTY:
      Refuse(Status::kDirectoryNotEmpty);
    case EINVAL:
      Refuse(Status::kInvalidParameter);
    default:
      Refuse(Status::kFileCorrupt);
  }
}

void Closer::operator()(ntfs_inode* inode) const {
  ntfs_volume* volume = inode->vol;
  ntfs_inode_close(inode);
  // The table's own inode stays open for the whole mount, and closing another may change it.
  // Unless written now, that change could be lost at unmounting.
  if (NInoDirty(volume->mft_ni)) ntfs_inode_sync(volume->mft_ni);
}

Search StartSearch(ntfs_inode* inode) {
  Search search{ntfs_attr_get_search_ctx(inode, nullptr)};
  Check(search != nullptr);
  return search;
}

bool FindNext(const Search& search, ATTR_TYPES type) {
  return ntfs_attr_lookup(type, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, search.get()) == 0;
}

NtfsVolume& NtfsVolume::Of(ntfs_device* device) {
  return *static_cast<NtfsVolume*>(device->d_private);
}

ntfs_device_operations NtfsVolume::Operations() {
  ntfs_device_operations operations{};
  operations.open = [](ntfs_device*, int) { return 0; };
  operations.close = operations.sync = [](ntfs_device*) { return 0; };
  operations.seek = [](ntfs_device*, s64 offset, int) { return offset; };
  operations.ioctl = [](ntfs_device*, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
  };
  operations.pread = [](ntfs_device* device, void* buffer, s64 count, s64 offset) {
    return Transferred(count, [&] {
      Of(device).medium_.Read(offset, {static_cast<uint8_t*>(buffer), static_cast<size_t>(count)});
    });
  };
  operations.pwrite = [](ntfs_device* device, const void* data, s64 count, s64 offset) {
    // Claims success so that unmounting can finish, while the image stays as the last operation
    // left it.
    if (Of(device).unmounting_) return count;
    return Transferred(count, [&] {
      Of(device).medium_.Write(offset,
                               {static_cast<const uint8_t*>(data), static_cast<size_t>(count)});
    });
  };
  return operations;
}

NtfsVolume::NtfsVolume(const Medium& medium) : medium_(medium) {
  // The device keeps a pointer to this table, so the table must outlive the volumes that use it.
  static ntfs_device_operations operations = Operations();
  ntfs_device* device = ntfs_device_alloc("image", 0, &operations, this);
  Check(device != nullptr);
  volume_ = ntfs_device_mount(device, NTFS_MNT_FORENSIC);
  if (volume_ == nullptr) {
    // A failed mount leaves the device to the caller; after a good one, ntfs_umount frees it.
    ntfs_device_free(device);
    Refuse(Status::kDiskCorrupt);
  }
  NVolSetCompression(volume_);
  NVolClearCaseSensitive(volume_);
}

NtfsVolume::~NtfsVolume() {
  unmounting_ = true;
  ntfs_umount(volume_, TRUE);
}

Inode NtfsVolume::Open(FileId file) const {
  Inode inode{ntfs_inode_open(volume_, file)};
  Check(inode != nullptr);
  return inode;
}

OpenStream::OpenStream(const NtfsVolume& volume, const Stream& stream)
    : inode(volume.Open(stream.file)) {
  if (stream.name.empty() && (inode->mrec->flags & MFT_RECORD_IS_DIRECTORY)) {
    // A small folder keeps its whole index in the record and has no such attribute, so a null
    // result is accepted here, unlike for data.
    attribute.reset(ntfs_attr_open(inode.get(), AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4));
    return;
  }
  attribute.reset(
      ntfs_attr_open(inode.get(), AT_DATA, Characters(stream.name), stream.name.size()));
  Check(attribute != nullptr);
}

Search OpenStream::FindRecord() const {
  Search search = StartSearch(inode.get());
  Check(ntfs_attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE, 0,
                         nullptr, 0, search.get()) == 0);
  return search;
}

}  // namespace machine::backend
