#pragma once

#include "tests/machine/storage/paths.h"

namespace machine {

std::shared_ptr<File> OpenStream(Volume& volume, OpenRequest& request);

// An open file, folder or named stream. Nothing is cached: a write reaches the image at once.
class StreamFile : public MountedFile {
 public:
  StreamFile(Volume& volume, const OpenRequest& request, Place place);

  protocol::Stream stream() const { return {place_.facts->id, place_.stream}; }
  std::wstring Path() const override;
  const Place& place() const { return place_; }

  NTSTATUS Read(Transfer& transfer, base::MutableByteSpan buffer) override;
  NTSTATUS Write(Transfer& transfer, base::ByteSpan data) override;
  NTSTATUS Flush() override;
  NTSTATUS LockRange(const RangeLock& lock) override;
  NTSTATUS UnlockRange(const RangeLock& lock) override;
  void Close() override;

  NTSTATUS QueryInformation(ULONG info_class, Answer& answer) override;
  NTSTATUS SetInformation(ULONG info_class, base::ByteSpan input) override;
  NTSTATUS QueryDirectory(Listing& listing) override;
  NTSTATUS FileSystemControl(Control& control) override;
  NTSTATUS QuerySecurity(base::Bytes& descriptor) override;
  NTSTATUS SetSecurity(base::Bytes descriptor) override;

 private:
  // Where a listing stands.
  struct Cursor {
    int dots_given = 0;
    protocol::Entry last{};
  };

  bool IsFolder() const { return place_.IsFolder() && place_.stream.empty(); }
  bool IsDeletePending() const;
  protocol::Facts Examine() const { return mount().Call<&FileSystem::Examine>(stream()); }
  // Refuses a change on a protected medium.
  Mount& Writable() const;
  void CheckTransfer(const Transfer& transfer, base::ByteSpan data, bool writes) const;
  void StampIfModified();
  void RemoveIfDue();

  NTSTATUS QueryStreams(Answer& answer);
  NTSTATUS SetBasic(const FILE_BASIC_INFORMATION& info);
  NTSTATUS SetSize(ULONG info_class, int64_t size);
  NTSTATUS SetDisposition(bool remove);
  NTSTATUS GiveName(base::ByteSpan input, bool keep_old);
  Place LocateTarget(HANDLE root, const std::wstring& name);
  Place FindTarget(HANDLE root, const std::wstring& name);
  void ClearTarget(const Place& target, bool replace);

  std::vector<protocol::Entry> NextEntries(uint32_t limit);

  Place place_;
  std::vector<RangeLock> locks_;
  bool modified_ = false;
  bool write_time_fixed_ = false;
  bool length_changed_ = false;
  bool allocation_changed_ = false;
  std::optional<std::wstring> mask_;
  Cursor cursor_;
};

// What is open on the volume, but for the volume itself.
std::vector<StreamFile*> OpenStreams(const Mount& mount);

// Fills an answer with entries that each begin with the distance to the next.
class EntryChain {
 public:
  explicit EntryChain(Answer& answer) : answer_(answer) {}

  // False, with nothing added, when the entry does not fit.
  bool Add(base::ByteSpan entry);

 private:
  Answer& answer_;
  size_t last_ = 0;
};

inline ULONG ShownAttributes(const protocol::Facts& facts) {
  return facts.attributes != 0 ? facts.attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace machine
