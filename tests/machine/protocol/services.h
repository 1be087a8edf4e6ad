// What the back end does for the test program. Compiled for both systems.
//
// A request is the number of a method in `Methods`, the number of a file system (0 for Host) and
// the arguments. The reply is an NT status and, if that is 0, the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tests/machine/protocol/refusal.h"

namespace machine::protocol {

using Name = std::basic_string<std::conditional_t<sizeof(wchar_t) == 2, wchar_t, char16_t>>;
using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// A part of an image.
struct Stretch {
  uint64_t image;
  uint64_t offset;
  uint64_t length;
};

struct Command {
  std::vector<std::string> arguments;
  std::string input;
  std::optional<Stretch> subject;  // copied to a file, whose name replaces "{}"
  bool keep_changes;

  void Fields(auto&& f) { f(arguments, input, subject, keep_changes); }
};

struct Outcome {
  int32_t exit_code;
  std::string output;
  std::string errors;

  void Fields(auto&& f) { f(exit_code, output, errors); }
};

class Host {
 public:
  virtual ~Host() = default;

  virtual uint32_t CreateImage(uint64_t size) = 0;
  virtual void DestroyImage(uint32_t image) = 0;
  virtual void AddBadSectors(Stretch stretch) = 0;
  // Bad sectors count only `as_device`.
  virtual Bytes Read(Stretch stretch, bool as_device) = 0;
  virtual void Write(Stretch stretch, ByteSpan data, bool as_device) = 0;
  virtual void Fill(Stretch stretch, ByteSpan pattern) = 0;
  // Offsets within the stretch.
  virtual std::vector<uint64_t> Find(Stretch stretch, ByteSpan bytes, uint32_t limit) = 0;
  virtual bool IsFilledWith(Stretch stretch, uint8_t value) = 0;
  virtual uint64_t Digest(Stretch stretch) = 0;
  virtual Outcome Run(Command command) = 0;
  // The number of the file system there, or 0 when none is recognised.
  virtual uint32_t Mount(Stretch stretch, uint32_t sector_size) = 0;
  // Writes nothing: every request leaves its file system complete on the image.
  virtual void Unmount(uint32_t file_system) = 0;
};

using FileId = uint64_t;

struct Stream {
  FileId file;
  Name name{};  // empty for the file's own data

  bool operator==(const Stream&) const = default;
  void Fields(auto&& f) { f(file, name); }
};

struct VolumeFacts {
  uint32_t fat_bits;  // 0 for NTFS
  uint32_t cluster_size;
  uint64_t clusters;
  uint64_t data_offset;  // of cluster 0
  uint64_t length;       // up to the end of the file system's last sector
  uint64_t boot_length;
  uint64_t serial_number;
  uint64_t record_size;
  FileId root;
};

// Where a mounted NTFS keeps its master file table: as it found it when it mounted, and as it has
// grown it since.
struct TablePlace {
  uint64_t lcn;
  uint64_t mirror_lcn;
  uint64_t valid_length;
  uint64_t zone_start;
  uint64_t zone_end;
};

// Times count as FILETIME does. In a change, 0 leaves a time as it is.
struct Times {
  int64_t creation;
  int64_t access;
  int64_t write;
  int64_t change;
};

struct Facts {
  FileId id;
  Times times;
  uint64_t length;
  uint64_t allocation;
  uint32_t attributes;
  uint32_t links;
};

struct Entry {
  Name name;
  Name short_name;
  uint64_t position;  // in its folder, from 1
  Facts facts;

  void Fields(auto&& f) { f(name, short_name, position, facts); }
};

inline constexpr int64_t kHole = -1;

struct Extent {
  int64_t lcn;
  uint64_t count;
};

// Clusters are numbered from 0, on FAT too. Names are found in any case, but those of streams.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual VolumeFacts Describe() = 0;
  virtual Name Label() = 0;
  virtual void SetLabel(Name label) = 0;
  virtual Bytes Bitmap(uint64_t first_byte, uint32_t size) = 0;
  virtual std::vector<Extent> FreeExtents() = 0;
  // Kept as clusters are taken and freed, so that a query costs nothing.
  virtual uint64_t FreeClusters() = 0;

  virtual std::optional<Entry> Find(FileId folder, Name name) = 0;
  // Goes on behind an entry that need not exist any more; from the start for an empty one.
  virtual std::vector<Entry> List(FileId folder, Entry after, uint32_t limit) = 0;
  virtual FileId Create(FileId folder, Name name, uint32_t attributes) = 0;
  virtual void Remove(FileId folder, Name name) = 0;
  virtual void Rename(FileId folder, Name name, FileId new_folder, Name new_name) = 0;
  virtual Facts Examine(Stream stream) = 0;
  virtual void SetTimes(FileId file, Times times) = 0;
  virtual void SetAttributes(FileId file, uint32_t attributes) = 0;

  virtual Bytes Read(Stream stream, uint64_t offset, uint32_t length) = 0;
  virtual void Write(Stream stream, uint64_t offset, ByteSpan data) = 0;
  virtual void SetLength(Stream stream, uint64_t length) = 0;
  // No less than the length needs.
  virtual void SetAllocation(Stream stream, uint64_t allocation) = 0;
  // The last handle of a stream that was changed has been closed.
  virtual void Settle(Stream stream) = 0;
  virtual std::vector<Extent> Extents(Stream stream) = 0;
  virtual void MoveClusters(Stream stream, uint64_t vcn, Extent target) = 0;
  virtual void Zero(Stream stream, uint64_t offset, uint64_t end) = 0;

  // NTFS only.
  virtual void Link(FileId, FileId /*folder*/, Name) { Unsupported(); }
  virtual std::vector<Name> NamedStreams(FileId) { return {}; }
  virtual void CreateStream(Stream) { Unsupported(); }
  virtual void RemoveStream(Stream) { Unsupported(); }
  virtual void MakeSparse(FileId) { Unsupported(); }
  virtual void SetCompressed(FileId, bool) { Unsupported(); }
  virtual Bytes ReparseData(FileId) { return {}; }
  // Empty data removes the reparse point.
  virtual void SetReparseData(FileId, ByteSpan) { Unsupported(); }
  virtual TablePlace MftPlace() {
    Unsupported();
    return {};
  }
  // FAT only: the head of the boot sector, up to its count of sectors, as it was when the volume
  // was mounted.
  virtual Bytes MountedBootSector() {
    Unsupported();
    return {};
  }

 private:
  static void Unsupported() {
    constexpr auto kInvalidDeviceRequest = static_cast<int32_t>(0xC0000010);
    throw Refusal{kInvalidDeviceRequest};
  }
};

template <auto... kMethods>
struct MethodList {
  template <auto>
  struct Tag {};

  template <auto kMethod>
  static constexpr uint32_t NumberOf() {
    static_assert((std::is_same_v<Tag<kMethod>, Tag<kMethods>> || ...));
    uint32_t number = 0;
    ((std::is_same_v<Tag<kMethod>, Tag<kMethods>> || (++number, false)) || ...);
    return number;
  }
};

using Methods = MethodList<
    &Host::CreateImage, &Host::DestroyImage, &Host::AddBadSectors, &Host::Read, &Host::Write,
    &Host::Fill, &Host::Find, &Host::IsFilledWith, &Host::Digest, &Host::Run, &Host::Mount,
    &Host::Unmount, &FileSystem::Describe, &FileSystem::Label, &FileSystem::SetLabel,
    &FileSystem::Bitmap, &FileSystem::FreeExtents, &FileSystem::Find, &FileSystem::List,
    &FileSystem::Create, &FileSystem::Remove, &FileSystem::Rename, &FileSystem::Examine,
    &FileSystem::SetTimes, &FileSystem::SetAttributes, &FileSystem::Read, &FileSystem::Write,
    &FileSystem::SetLength, &FileSystem::SetAllocation, &FileSystem::Settle, &FileSystem::Extents,
    &FileSystem::MoveClusters, &FileSystem::Zero, &FileSystem::Link, &FileSystem::NamedStreams,
    &FileSystem::CreateStream, &FileSystem::RemoveStream, &FileSystem::MakeSparse,
    &FileSystem::SetCompressed, &FileSystem::ReparseData, &FileSystem::SetReparseData,
    &FileSystem::FreeClusters, &FileSystem::MftPlace, &FileSystem::MountedBootSector>;

template <typename Method>
struct Signature;

template <typename R, typename S, typename... A>
struct Signature<R (S::*)(A...)> {
  using Result = R;
  using Service = S;
  using Sent = std::tuple<A...>;
  using Received = std::tuple<std::conditional_t<std::is_same_v<A, ByteSpan>, Bytes, A>...>;
};

}  // namespace machine::protocol
