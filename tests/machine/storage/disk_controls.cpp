/*
 * Installs the handlers that answer device controls about a disk's size, geometry, partition and
 * reservation, and the matching questions asked of a volume. InstallDiskControls registers them by
 * control code on the machine; a handler then gets the disk or volume with a Control that carries
 * the input, the output buffer and the count of returned bytes. Disk and volume share
 * DescribePartition: a disk passes a partition made up by PartitionOf, a volume its own. A
 * negative disk number marks a disk outside the numbered ones, and several answers are refused or
 * altered for it.
 */
#include "tests/machine/storage/controls.h"

#include <ntddscsi.h>

#include "tests/machine/storage/partition_table.h"

namespace machine {
namespace {

constexpr UCHAR kReadCapacity = 0x25;
constexpr UCHAR kCheckCondition = 2;

NTSTATUS GetGeometryEx(Disk& disk, Control& control) {
  RequireWindows(disk.pc(), Windows::kXp);
  DISK_PARTITION_INFO partitioning{};
  partitioning.SizeOfPartitionInfo = sizeof partitioning;
  partitioning.PartitionStyle = disk.table().style;
  if (disk.table().style == PARTITION_STYLE_GPT) {
    partitioning.Gpt.DiskId = disk.table().gpt.DiskId;
  } else {
    partitioning.Mbr.Signature = disk.table().mbr.Signature;
  }
  DISK_DETECTION_INFO detection{};
  detection.SizeOfDetectInfo = sizeof detection;

  // The geometry and size are the required part of the reply and go in without a look at the
  // output's room, which is left to ReplyBytes. The two optional blocks follow in fixed order
  // while they fit whole. The first that doesn't fit ends the reply, so detection data can't
  // appear where the partition block should be.
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(disk.Geometry()));
  base::Append(bytes, base::BytesOf(disk.size()));
  for (const base::ByteSpan more : {base::BytesOf(partitioning), base::BytesOf(detection)}) {
    if (bytes.size() + more.size() > control.output.size()) break;
    base::Append(bytes, more);
  }
  return control.ReplyBytes(bytes);
}

// Knows READ CAPACITY; the drive rejects every other command.
NTSTATUS PassThrough(Disk& disk, Control& control) {
  auto request = control.Input<SCSI_PASS_THROUGH>();
  if (request.Length != sizeof request) return STATUS_REVISION_MISMATCH;
  // READ CAPACITY reports the last sector's number, not the count, in big-endian 32-bit fields. A
  // 1 GiB disk with 512-byte sectors has 2097152 of them, so last is 2097151, sent as 00 1F FF FF.
  // A number too large for the field is clamped to UINT32_MAX.
  const uint32_t last = std::min<uint64_t>(disk.size() / disk.sector_size() - 1, UINT32_MAX);
  const uint32_t capacity[] = {__builtin_bswap32(last), __builtin_bswap32(disk.sector_size())};
  // The reply begins with the request structure itself, so the data must lie behind it and end
  // within the output. This is checked before anything is written.
  if (control.output.size() < sizeof request || request.DataBufferOffset < sizeof request ||
      !base::Fits(request.DataBufferOffset, request.DataTransferLength, control.output.size())) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool served = request.Cdb[0] == kReadCapacity && request.DataIn == SCSI_IOCTL_DATA_IN &&
                      request.DataTransferLength >= sizeof capacity;
  // A command the drive rejects still completes with STATUS_SUCCESS; the caller learns of the
  // rejection from ScsiStatus and a transfer length of 0.
  request.ScsiStatus = served ? 0 : kCheckCondition;
  request.SenseInfoLength = 0;
  request.DataTransferLength = served ? sizeof capacity : 0;
  control.Reply(request);
  // The data is stored after the header reply, and returned is then raised to cover the header,
  // the gap up to DataBufferOffset and the eight bytes of capacity.
  if (served) {
    base::Store(control.output, request.DataBufferOffset, capacity);
    control.returned = request.DataBufferOffset + sizeof capacity;
  }
  return STATUS_SUCCESS;
}

// A disk answers as its partition 0.
PARTITION_INFORMATION_EX PartitionOf(const Disk& disk) {
  PARTITION_INFORMATION_EX whole{};
  whole.PartitionStyle = disk.table().style;
  whole.PartitionLength.QuadPart = disk.size();
  return whole;
}

NTSTATUS DescribePartition(const Disk& disk, const PARTITION_INFORMATION_EX& partition,
                           Control& control) {
  // The order of the tests matters. The device number is answered for any version and even for a
  // disk without a number, which reports device 0 and partition MAXDWORD.
  if (control.code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
    const bool partitioned = disk.number() >= 0;
    return control.Reply(STORAGE_DEVICE_NUMBER{disk.device_type,
                                               partitioned ? DWORD(disk.number()) : 0,
                                               partitioned ? partition.PartitionNumber : MAXDWORD});
  }
  if (control.code != IOCTL_DISK_GET_PARTITION_INFO) RequireWindows(disk.pc(), Windows::kXp);
  // Answered ahead of the disk number test, so a disk without a number still tells its length.
  if (control.code == IOCTL_DISK_GET_LENGTH_INFO) return control.Reply(partition.PartitionLength);
  if (disk.number() < 0) return STATUS_INVALID_DEVICE_REQUEST;
  if (control.code == IOCTL_DISK_GET_PARTITION_INFO_EX) return control.Reply(partition);
  // What is left is the old partition query, whose structure has no GPT form.
  if (partition.PartitionStyle == PARTITION_STYLE_GPT) return STATUS_INVALID_DEVICE_REQUEST;
  return control.Reply(ToOldForm(partition));
}

NTSTATUS GetExtents(Volume& volume, Control& control) {
  if (volume.disk().number() < 0) return STATUS_INVALID_DEVICE_REQUEST;
  VOLUME_DISK_EXTENTS extents{};
  extents.NumberOfDiskExtents = 1;
  // A volume here lies on one disk in one piece, so its partition's start and length make up the
  // whole list.
  extents.Extents[0] = {DWORD(volume.disk().number()), volume.partition().StartingOffset,
                        volume.partition().PartitionLength};
  return control.Reply(extents, STATUS_INVALID_PARAMETER);
}

void InstallReservations(Machine& pc) {
  for (const ULONG code :
       {IOCTL_STORAGE_RESERVE, IOCTL_DISK_RESERVE, IOCTL_STORAGE_RELEASE, IOCTL_DISK_RELEASE}) {
    // The code is captured by value because the handler outlives the loop variable. Both reserve
    // codes set the same flag and both release codes clear it, so a reservation made through one
    // family can be released through the other, and repeating either changes nothing.
    pc.OnDiskControl(code, [code](Disk& disk, Control&) {
      disk.reserved = code == IOCTL_STORAGE_RESERVE || code == IOCTL_DISK_RESERVE;
      return STATUS_SUCCESS;
    });
  }
}

}  // namespace

void InstallDiskControls(Machine& pc) {
  pc.OnDiskControl(IOCTL_DISK_GET_DRIVE_GEOMETRY,
                   [](Disk& disk, Control& control) { return control.Reply(disk.Geometry()); });
  pc.OnDiskControl(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, GetGeometryEx);
  pc.OnDiskControl(IOCTL_SCSI_PASS_THROUGH, PassThrough);
  pc.OnDiskControl(IOCTL_DISK_IS_WRITABLE, [](Disk& disk, Control&) {
    return disk.write_protected ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS;
  });
  for (const ULONG code :
       {IOCTL_STORAGE_CHECK_VERIFY, IOCTL_STORAGE_CHECK_VERIFY2, IOCTL_DISK_CHECK_VERIFY}) {
    pc.OnDiskControl(code, [](Disk&, Control&) { return STATUS_SUCCESS; });
  }
  InstallReservations(pc);

  for (const ULONG code : {IOCTL_DISK_GET_LENGTH_INFO, IOCTL_DISK_GET_PARTITION_INFO,
                           IOCTL_DISK_GET_PARTITION_INFO_EX, IOCTL_STORAGE_GET_DEVICE_NUMBER}) {
    // Both lambdas end in DescribePartition, which tells the four codes apart by control.code; a
    // code added to this list needs a case there too, or it falls through to the old partition
    // form.
    pc.OnDiskControl(code, [](Disk& disk, Control& control) {
      return DescribePartition(disk, PartitionOf(disk), control);
    });
    pc.OnVolumeControl(code, [](Volume& volume, Control& control) {
      return DescribePartition(volume.disk(), volume.partition(), control);
    });
  }
  pc.OnVolumeControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, GetExtents);
  pc.OnDiskControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                   [](Disk&, Control&) { return STATUS_INVALID_DEVICE_REQUEST; });
}

}  // namespace machine
