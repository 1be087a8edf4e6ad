/*
 * Opens a disk for direct access to its sectors, past the volumes on it. OpenRawDisk settles
 * sharing with the handles already open on the disk. After that, RawDisk checks every transfer
 * before it touches the disk, and refuses writes that would reach into a volume whose mount
 * protects it.
 */
#include "tests/machine/io/handles.h"
#include "tests/machine/storage/mount.h"
#include "tests/machine/storage/raw_files.h"

namespace machine {
namespace {

// Windows mounts its raw file system on a disk that is opened for its data.
class RawDisk : public File {
 public:
  RawDisk(Disk& disk, const OpenRequest& request)
      : File(disk.shared_from_this(), request), disk_(disk) {}

  NTSTATUS Read(Transfer& transfer, base::MutableByteSpan buffer) override {
    // Throws before anything is transferred. A read or write past the end is refused whole, not
    // shortened.
    Check(transfer, buffer);
    disk_.ReadSectors(transfer.offset, buffer);
    transfer.done = buffer.size();
    return STATUS_SUCCESS;
  }

  NTSTATUS Write(Transfer& transfer, base::ByteSpan data) override {
    Check(transfer, data);
    const uint64_t end = transfer.offset + data.size();
    for (const Volume* volume : disk_.volumes()) {
      // Both ranges exclude their end. For a volume at 1 MiB, a write that ends at exactly 1 MiB
      // does not overlap.
      const bool overlaps =
          transfer.offset < volume->offset() + volume->size() && volume->offset() < end;
      // One protected volume is enough to refuse the whole write, and the check comes before the
      // first sector is written.
      if (overlaps && volume->mount().ProtectsFromDisk()) return STATUS_ACCESS_DENIED;
    }
    disk_.WriteSectors(transfer.offset, data);
    transfer.done = data.size();
    return STATUS_SUCCESS;
  }

  NTSTATUS Flush() override { return disk_.present() ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE; }

  // The lock of a disk says nothing about the volumes on it.
  NTSTATUS HandleControl(Control& control) override {
    switch (control.code) {
      case FSCTL_LOCK_VOLUME:
      case FSCTL_UNLOCK_VOLUME:
      case FSCTL_DISMOUNT_VOLUME:
        return STATUS_SUCCESS;
      default:
        return DEVICE_TYPE_FROM_CTL_CODE(control.code) == FILE_DEVICE_FILE_SYSTEM
                   ? Unknown(L"the control", control.code)
                   : File::HandleControl(control);
    }
  }

 private:
  void Check(const Transfer& transfer, base::ByteSpan data) const {
    RequireWholeSectors(*this, disk_.sector_size(), transfer.offset, data);
    if (!base::Fits(transfer.offset, data.size(), disk_.size())) {
      throw Refusal{STATUS_INVALID_PARAMETER};
    }
  }

  Disk& disk_;
};

}  // namespace

std::shared_ptr<File> OpenRawDisk(Disk& disk, const OpenRequest& request) {
  for (const std::shared_ptr<File>& other : OpenFiles()) {
    // Compares the device itself, so that handles to other devices do not count here.
    if (&other->device() == &disk && !CanShare(request, *other)) {
      throw Refusal{STATUS_SHARING_VIOLATION};
    }
  }
  return std::make_shared<RawDisk>(disk, request);
}

}  // namespace machine
