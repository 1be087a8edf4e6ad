/*
 * Gives a handle to a volume's sectors, with the locking, dismounting and cluster requests that go
 * with it. Reads and writes pass through Admit, which checks access and cuts the transfer to the
 * file system's length. The lock is kept in the mount, not in the handle, so that all handles see
 * who holds it. OpenRawVolume compares the request with the files already open and takes the lock
 * at once when nothing is shared.
 */
#include <algorithm>

#include "tests/machine/storage/raw_files.h"
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

class RawVolume : public MountedFile {
 public:
  using MountedFile::MountedFile;

  NTSTATUS Read(Transfer& transfer, base::MutableByteSpan buffer) override {
    // Admit may allow fewer bytes than were asked for, and the count in the transfer then tells
    // the caller.
    buffer = buffer.first(Admit(transfer, buffer));
    volume_.disk().ReadSectors(volume_.offset() + transfer.offset, buffer);
    transfer.done = buffer.size();
    return STATUS_SUCCESS;
  }

  NTSTATUS Write(Transfer& transfer, base::ByteSpan data) override {
    data = data.first(Admit(transfer, data));
    Mount& mount = volume_.mount();
    // Asked with the shortened length and an offset within the volume; the volume's own offset is
    // added only for the disk.
    if (mount.Protects(transfer.offset, data.size())) return STATUS_ACCESS_DENIED;
    // Writes by the lock's holder are reported to the mount, which cannot see them otherwise as
    // they go straight to the disk.
    if (mount.lock_holder == this) mount.NoteLockedWrite(transfer.offset, data.size());
    volume_.disk().WriteSectors(volume_.offset() + transfer.offset, data);
    transfer.done = data.size();
    return STATUS_SUCCESS;
  }

  NTSTATUS Flush() override {
    RequireSectors();
    return STATUS_SUCCESS;
  }

  NTSTATUS QueryInformation(ULONG, Answer&) override { return STATUS_INVALID_PARAMETER; }

  NTSTATUS FileSystemControl(Control& control) override {
    switch (control.code) {
      case FSCTL_LOCK_VOLUME:
        return Lock();
      case FSCTL_UNLOCK_VOLUME:
        return Unlock();
      case FSCTL_DISMOUNT_VOLUME:
        return Dismount();
      case FSCTL_IS_VOLUME_MOUNTED:
        return dismounted ? STATUS_VOLUME_DISMOUNTED : STATUS_SUCCESS;
      case FSCTL_ALLOW_EXTENDED_DASD_IO:
        // Lifts the file system's limit for this handle, so that later transfers may reach the
        // sectors between its end and the volume's end.
        limit_.reset();
        return has_file_system_ ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
      case FSCTL_GET_VOLUME_BITMAP:
        return has_file_system_ ? GetBitmap(control) : STATUS_INVALID_PARAMETER;
      case FSCTL_MOVE_FILE:
        return MoveClusters(control.Input<MOVE_FILE_DATA>(STATUS_BUFFER_TOO_SMALL));
      case FSCTL_GET_RETRIEVAL_POINTERS:
        return STATUS_INVALID_PARAMETER;
      case FSCTL_GET_NTFS_VOLUME_DATA:
        return has_file_system_ ? GetNtfsData(control) : STATUS_INVALID_DEVICE_REQUEST;
      case FSCTL_QUERY_FAT_BPB:
        return has_file_system_ ? GetFatBootSector(control) : STATUS_INVALID_DEVICE_REQUEST;
      default:
        return Unknown(L"the control", control.code);
    }
  }

  NTSTATUS Lock() {
    RequireSectors();
    Mount& mount = volume_.mount();
    // Any other open file on the volume prevents the lock; this handle does not count. A second
    // lock is refused even to the handle that already holds the first.
    if (mount.lock_holder != nullptr || volume_.in_use || volume_.is_system ||
        volume_.HoldsPagingFile() ||
        std::ranges::any_of(mount.open_files, [&](auto* other) { return other != this; })) {
      return STATUS_ACCESS_DENIED;
    }
    mount.lock_holder = this;
    mount.NoteLock();
    return STATUS_SUCCESS;
  }

 private:
  // The handle that dismounted the volume keeps its access to the sectors.
  void RequireSectors() const {
    if (!volume_.present()) throw Refusal{STATUS_NO_SUCH_DEVICE};
    if (dismounted && !dismounted_here_) throw Refusal{STATUS_VOLUME_DISMOUNTED};
  }

  // How many of the bytes are transferred: a file system cuts a transfer at its own end.
  size_t Admit(const Transfer& transfer, base::ByteSpan data) const {
    RequireSectors();
    RequireWholeSectors(*this, volume_.disk().sector_size(), transfer.offset, data);
    // With a file system, a transfer that starts before its end is shortened: at limit 10240, 4096
    // bytes from 8192 on become 2048. One that starts at the limit or later fails as end of file.
    // Without a limit, a transfer that does not fit the volume is refused whole.
    if (limit_) {
      if (transfer.offset >= *limit_) throw Refusal{STATUS_END_OF_FILE};
      return std::min<uint64_t>(data.size(), *limit_ - transfer.offset);
    }
    if (!base::Fits(transfer.offset, data.size(), volume_.size())) {
      throw Refusal{STATUS_INVALID_PARAMETER};
    }
    return data.size();
  }

  NTSTATUS Unlock() {
    Mount& mount = volume_.mount();
    // Only the handle that took the lock can release it.
    if (mount.lock_holder != this) return STATUS_NOT_LOCKED;
    // The file system stays mounted with this handle open on it, and keeps what it had read:
    // raw writes are kept out again at once, and the handle counts against the next lock.
    mount.lock_holder = nullptr;
    mount.NoteUnlock();
    return STATUS_SUCCESS;
  }

  NTSTATUS Dismount() {
    // No lock is asked for first, but the system volume and one with a paging file stay mounted.
    if (volume_.is_system || volume_.HoldsPagingFile()) return STATUS_ACCESS_DENIED;
    mount().Dismount();
    // From now on RequireSectors lets this handle through, although it counts as dismounted like
    // the others.
    dismounted_here_ = true;
    return STATUS_SUCCESS;
  }

  NTSTATUS GetBitmap(Control& control) {
    constexpr size_t kHeaderSize = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
    const int64_t wanted = control.Input<int64_t>();
    const uint64_t clusters = mount().facts().clusters;
    if (control.output.size() < sizeof(VOLUME_BITMAP_BUFFER)) return STATUS_BUFFER_TOO_SMALL;
    if (wanted < 0 || uint64_t(wanted) >= clusters) return STATUS_INVALID_PARAMETER;

    // The bitmap is handed out in whole bytes, so the start goes down to a multiple of 8. Of 1000
    // clusters, a request from 13 on starts at 8 and covers 992 clusters in 124 bytes.
    const uint64_t first = base::RoundDown<uint64_t>(wanted, 8);
    const uint64_t size = base::DivideRoundingUp(clusters - first, 8);
    const base::MutableByteSpan bits = control.output.subspan(kHeaderSize);
    // Fills the caller's buffer directly behind the header, with as many bytes as fit.
    const size_t given = remote::CallInto<&FileSystem::Bitmap>(
        bits, mount().number(), first / 8, std::min<uint64_t>(size, bits.size()));
    // Reports all clusters from the start on, not just those whose bits fitted. With room for 100
    // of the 124 bytes the count is still 992, and the overflow status tells the caller to ask
    // again from cluster 808.
    const uint64_t header[] = {first, clusters - first};
    base::Store(control.output, 0, header);
    control.returned = kHeaderSize + given;
    return given < size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  }

  // From what the file system holds in memory, not from the sectors, which raw writes may have
  // changed since it mounted. FAT refuses the request.
  NTSTATUS GetNtfsData(Control& control) {
    const protocol::VolumeFacts& facts = mount().facts();
    const protocol::TablePlace mft = mount().Call<&FileSystem::MftPlace>();
    const uint32_t sector = volume_.disk().sector_size();
    NTFS_VOLUME_DATA_BUFFER data{};
    data.VolumeSerialNumber = Large(facts.serial_number);
    data.NumberSectors = Large(facts.length / sector);
    data.TotalClusters = Large(facts.clusters);
    data.FreeClusters = Large(mount().FreeClusters());
    data.BytesPerSector = sector;
    data.BytesPerCluster = facts.cluster_size;
    data.BytesPerFileRecordSegment = facts.record_size;
    // A whole-number division: records of 1024 bytes in clusters of 4096 give 0.
    data.ClustersPerFileRecordSegment = facts.record_size / facts.cluster_size;
    data.MftValidDataLength = Large(mft.valid_length);
    data.MftStartLcn = Large(mft.lcn);
    data.Mft2StartLcn = Large(mft.mirror_lcn);
    data.MftZoneStart = Large(mft.zone_start);
    data.MftZoneEnd = Large(mft.zone_end);
    return control.Reply(data);
  }

  // As FAT read it when it mounted; NTFS refuses the request.
  NTSTATUS GetFatBootSector(Control& control) {
    const protocol::Bytes head = mount().Call<&FileSystem::MountedBootSector>();
    FSCTL_QUERY_FAT_BPB_BUFFER answer{};
    // The copy below does not check the size of its target, so the length must match exactly.
    if (head.size() != sizeof answer.First0x24BytesOfBootSector) return STATUS_INTERNAL_ERROR;
    std::ranges::copy(head, answer.First0x24BytesOfBootSector);
    return control.Reply(answer);
  }

  NTSTATUS MoveClusters(const MOVE_FILE_DATA& move) {
    // The handle must belong to a file stream that is still mounted and lies on this same volume,
    // because the cluster numbers would mean something else on another one.
    const auto file = std::dynamic_pointer_cast<StreamFile>(FileOf(move.FileHandle));
    if (!file || file->dismounted || &file->device() != &device()) return STATUS_INVALID_PARAMETER;
    if (volume_.disk().write_protected) return STATUS_MEDIA_WRITE_PROTECTED;
    mount().Call<&FileSystem::MoveClusters>(
        file->stream(), move.StartingVcn.QuadPart,
        protocol::Extent{move.StartingLcn.QuadPart, move.ClusterCount});
    return STATUS_SUCCESS;
  }

  // Determined once, when the handle is opened. It must be declared before the limit, whose
  // initial value depends on it.
  const bool has_file_system_ = mount().mounted();
  std::optional<uint64_t> limit_ =
      has_file_system_ ? std::optional{mount().facts().length} : std::nullopt;
  bool dismounted_here_ = false;
};

}  // namespace

std::shared_ptr<File> OpenRawVolume(Volume& volume, const OpenRequest& request) {
  if (request.options & FILE_DIRECTORY_FILE) throw Refusal{STATUS_NOT_A_DIRECTORY};
  if (request.disposition != FILE_OPEN && request.disposition != FILE_OPEN_IF) {
    throw Refusal{STATUS_ACCESS_DENIED};
  }
  // Not to share writing is to ask that nobody writes to any file.
  const bool denies_writing = !(request.share & FILE_SHARE_WRITE);
  for (const MountedFile* other : volume.mount().open_files) {
    // An empty path is another handle to the volume, and the usual sharing rules apply in both
    // directions. For a file it matters only whether it is open for writing while this request
    // denies that.
    const bool conflicts = other->Path().empty()
                               ? !CanShare(request, *other)
                               : denies_writing && (other->access() & FILE_WRITE_DATA);
    if (conflicts) throw Refusal{STATUS_SHARING_VIOLATION};
  }
  const auto file = std::make_shared<RawVolume>(volume, request);
  // Sharing nothing amounts to locking the volume. The lock needs the finished handle, which it
  // records as holder and leaves out when it looks for other open files.
  if (request.share == 0 && file->Lock() != STATUS_SUCCESS) throw Refusal{STATUS_SHARING_VIOLATION};
  return file;
}

}  // namespace machine
