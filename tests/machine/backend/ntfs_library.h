// libntfs-3g on a Medium, and owners for its objects.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "tests/machine/backend/image.h"

#define HAVE_STDARG_H 1
#define HAVE_STDINT_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_TIME_H 1
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/index.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace machine::backend {

// Throws the status that errno stands for, unless the call succeeded.
void Check(bool succeeded);

inline ntfschar* Characters(const Name& name) {
  return name.empty() ? AT_UNNAMED
                      : reinterpret_cast<ntfschar*>(const_cast<char16_t*>(name.data()));
}

inline Name ToName(const void* characters, size_t count) {
  Name name(count, u'\0');
  std::memcpy(name.data(), characters, count * sizeof(char16_t));
  return name;
}

struct Closer {
  void operator()(ntfs_inode* inode) const;
  void operator()(ntfs_attr* attribute) const { ntfs_attr_close(attribute); }
  void operator()(ntfs_attr_search_ctx* search) const { ntfs_attr_put_search_ctx(search); }
};

// Closing a file updates its entry in its folder, so the folder must have been closed before.
using Inode = std::unique_ptr<ntfs_inode, Closer>;
using Attribute = std::unique_ptr<ntfs_attr, Closer>;
using Search = std::unique_ptr<ntfs_attr_search_ctx, Closer>;

Search StartSearch(ntfs_inode* inode);
bool FindNext(const Search& search, ATTR_TYPES type);

class NtfsVolume {
 public:
  explicit NtfsVolume(const Medium& medium);
  NtfsVolume(const NtfsVolume&) = delete;
  NtfsVolume& operator=(const NtfsVolume&) = delete;
  ~NtfsVolume();

  ntfs_volume* get() const { return volume_; }
  ntfs_volume* operator->() const { return volume_; }

  Inode Open(FileId file) const;

 private:
  static NtfsVolume& Of(ntfs_device* device);
  static ntfs_device_operations Operations();

  Medium medium_;
  bool unmounting_ = false;
  ntfs_volume* volume_ = nullptr;
};

// An open data stream, or the index blocks of a folder.
struct OpenStream {
  OpenStream(const NtfsVolume& volume, const Stream& stream);

  ntfs_attr* get() const { return attribute.get(); }
  ntfs_attr* operator->() const { return attribute.get(); }
  bool IsResident() const { return !attribute || !NAttrNonResident(attribute); }
  bool IsCompressed() const { return attribute && (attribute->data_flags & ATTR_IS_COMPRESSED); }
  // Positioned on the attribute's first record.
  Search FindRecord() const;

  Inode inode;
  Attribute attribute;  // null for a folder whose index fits in its record
};

}  // namespace machine::backend
