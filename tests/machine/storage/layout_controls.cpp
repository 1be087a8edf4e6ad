/*
 * Reads and replaces a disk's partition table through the old MBR-only controls and the newer ones
 * that also know GPT. The setters parse the input into a PartitionTable and hand it to Apply, the
 * one place that checks it, stores it in the disk and, for the two layout setters, sends the
 * stored layout back. The getters build their reply from the disk's current table.
 * InstallLayoutControls wraps each handler in a test of the Windows version and of the disk
 * number, so the handlers themselves can count on both.
 */
#include <algorithm>

#include "tests/machine/storage/controls.h"
#include "tests/machine/storage/partition_table.h"

namespace machine {
namespace {

// Both structures end in an array declared with one entry, so sizeof would count an entry too
// many. The entries start at byte 8 in the old form and at byte 48 in the new one; a reply with
// four old entries of 32 bytes takes 8 + 4 * 32 = 136 bytes.
constexpr size_t kOldHeaderSize = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr size_t kNewHeaderSize = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);

NTSTATUS GetOldLayout(Disk& disk, Control& control) {
  const PartitionTable& table = disk.table();
  // The old structures can't express GPT entries, so the query is refused rather than answered in
  // part.
  if (table.style == PARTITION_STYLE_GPT) return STATUS_INVALID_DEVICE_REQUEST;
  const DRIVE_LAYOUT_INFORMATION header{table.entries.size(), table.mbr.Signature, {}};
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(header).first(kOldHeaderSize));
  for (const auto& entry : table.entries) base::Append(bytes, base::BytesOf(ToOldForm(entry)));
  return control.ReplyBytes(bytes);
}

NTSTATUS GetNewLayout(Disk& disk, Control& control) {
  const PartitionTable& table = disk.table();
  DRIVE_LAYOUT_INFORMATION_EX header{};
  header.PartitionStyle = table.style;
  header.PartitionCount = table.entries.size();
  // The two headers share a union, so just the one that matches the style may be written. For a
  // raw disk neither is, and the union stays zero.
  if (table.style == PARTITION_STYLE_GPT) header.Gpt = table.gpt;
  if (table.style == PARTITION_STYLE_MBR) header.Mbr = table.mbr;
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(header).first(kNewHeaderSize));
  for (const auto& entry : table.entries) base::Append(bytes, base::BytesOf(entry));
  return control.ReplyBytes(bytes);
}

// The caller gets the layout back, with its partition numbers, if it has room for it.
NTSTATUS Apply(Disk& disk, const PartitionTable& table, Control& control) {
  // All checks come before SetTable, so a refused request leaves the disk's table as it was. One
  // entry that reaches past the end of the disk refuses the whole table.
  if (disk.write_protected) return STATUS_MEDIA_WRITE_PROTECTED;
  const auto lies_outside = [&](const PARTITION_INFORMATION_EX& entry) {
    return !base::Fits(entry.StartingOffset.QuadPart, entry.PartitionLength.QuadPart, disk.size());
  };
  if (std::ranges::any_of(table.entries, lies_outside)) return STATUS_INVALID_PARAMETER;
  disk.SetTable(table);
  // The getters read disk.table(), so they must run after SetTable to show the numbers it holds.
  // Their status is dropped on purpose: the table is already in place, and an output too small for
  // the layout doesn't turn the set into a failure.
  if (control.code == IOCTL_DISK_SET_DRIVE_LAYOUT) GetOldLayout(disk, control);
  if (control.code == IOCTL_DISK_SET_DRIVE_LAYOUT_EX) GetNewLayout(disk, control);
  return STATUS_SUCCESS;
}

NTSTATUS SetOldLayout(Disk& disk, Control& control) {
  base::ByteReader reader{control.input};
  PartitionTable table{PARTITION_STYLE_MBR};
  const auto count = reader.Read<DWORD>();
  table.mbr.Signature = reader.Read<DWORD>();
  // The count comes from the caller, but the loop also ends when the reader runs out, so a huge
  // count costs no more than the input is long. An input shorter than its count is refused as a
  // whole.
  while (reader.ok() && table.entries.size() < count) {
    table.entries.push_back(ToNewForm(reader.Read<PARTITION_INFORMATION>()));
  }
  return reader.ok() ? Apply(disk, table, control) : STATUS_INFO_LENGTH_MISMATCH;
}

NTSTATUS SetNewLayout(Disk& disk, Control& control) {
  base::ByteReader reader{control.input};
  const auto style = reader.Read<DWORD>();
  const auto count = reader.Read<DWORD>();
  // MBR is 0 and GPT is 1, so this refuses the raw style along with unknown values, and the cast
  // below gets a known one.
  if (style > PARTITION_STYLE_GPT) return STATUS_INVALID_PARAMETER;
  PartitionTable table{static_cast<PARTITION_STYLE>(style)};
  // The signature and the GPT header share the bytes from offset 8 on. The signature is taken by
  // position, and the read of the GPT header, the longer of the two, then carries the reader over
  // the whole union to byte 48, where the entries begin. Both are filled whatever the style;
  // GetNewLayout picks the one that applies.
  table.mbr.Signature = reader.At<DWORD>(reader.position());
  table.gpt = reader.Read<DRIVE_LAYOUT_INFORMATION_GPT>();
  while (reader.ok() && table.entries.size() < count) {
    table.entries.push_back(reader.Read<PARTITION_INFORMATION_EX>());
  }
  return reader.ok() ? Apply(disk, table, control) : STATUS_INFO_LENGTH_MISMATCH;
}

NTSTATUS CreateDisk(Disk& disk, Control& control) {
  const auto request = control.Input<CREATE_DISK>(STATUS_INFO_LENGTH_MISMATCH);
  // The new table has no entries, so creating a disk also removes the partitions it had.
  PartitionTable table{request.PartitionStyle};
  table.mbr.Signature = request.Mbr.Signature;
  table.gpt.DiskId = request.Gpt.DiskId;
  return Apply(disk, table, control);
}

// With no entries to check, Apply can refuse this for write protection alone.
NTSTATUS DeleteLayout(Disk& disk, Control& control) { return Apply(disk, {}, control); }

NTSTATUS UpdateProperties(Disk& disk, Control&) {
  disk.Rescan();
  return STATUS_SUCCESS;
}

// Into the free space behind the partition; a logical one only within the extended partition.
NTSTATUS GrowPartition(Disk& disk, Control& control) {
  const auto request = control.Input<DISK_GROW_PARTITION>(STATUS_INFO_LENGTH_MISMATCH);
  // A copy, so the disk keeps its table until Apply accepts the grown one.
  PartitionTable table = disk.table();
  const auto grown = std::ranges::find(table.entries, request.PartitionNumber,
                                       &PARTITION_INFORMATION_EX::PartitionNumber);
  // Number 0 stands for the whole disk, not for an entry that could grow.
  if (request.PartitionNumber == 0 || grown == table.entries.end()) return STATUS_INVALID_PARAMETER;

  const int64_t start = grown->StartingOffset.QuadPart;
  const int64_t end = start + grown->PartitionLength.QuadPart;
  // The limit starts at the end of the usable space and the loop lowers it to the nearest
  // obstacle. A partition from 1 MiB to 101 MiB with a neighbour at 201 MiB gets a limit of 201
  // MiB: it may grow by 100 MiB exactly, and one byte more is refused.
  int64_t limit = table.style == PARTITION_STYLE_GPT
                      ? table.gpt.StartingUsableOffset.QuadPart + table.gpt.UsableLength.QuadPart
                      : disk.size();
  for (const PARTITION_INFORMATION_EX& other : table.entries) {
    const int64_t other_start = other.StartingOffset.QuadPart;
    const int64_t other_end = other_start + other.PartitionLength.QuadPart;
    // An earlier entry of the first record that contains the start is the extended partition
    // around a logical one, and its end is a limit too. Entries of later records don't count as
    // containers.
    const bool holds_it = &other < &*grown && &other < table.entries.data() + kEntriesPerRecord &&
                          other_start <= start && start < other_end;
    if (other_start >= end) limit = std::min(limit, other_start);
    if (holds_it) limit = std::min(limit, other_end);
  }
  if (request.BytesToGrow.QuadPart > limit - end) return STATUS_UNSUCCESSFUL;
  grown->PartitionLength.QuadPart += request.BytesToGrow.QuadPart;
  grown->RewritePartition = TRUE;
  return Apply(disk, table, control);
}

}  // namespace

void InstallLayoutControls(Machine& pc) {
  const auto install = [&](ULONG code, Windows since, NTSTATUS (*handler)(Disk&, Control&)) {
    // The inner lambda copies since and handler, as it is called long after install has returned.
    // The version is tested before the disk number, so a control too new for the machine is
    // treated as such on any disk.
    pc.OnDiskControl(code, [=](Disk& disk, Control& control) {
      RequireWindows(disk.pc(), since);
      return disk.number() < 0 ? STATUS_INVALID_DEVICE_REQUEST : handler(disk, control);
    });
  };
  install(IOCTL_DISK_GET_DRIVE_LAYOUT, Windows::kNt4, GetOldLayout);
  install(IOCTL_DISK_SET_DRIVE_LAYOUT, Windows::kNt4, SetOldLayout);
  install(IOCTL_DISK_DELETE_DRIVE_LAYOUT, Windows::k2000, DeleteLayout);
  install(IOCTL_DISK_GROW_PARTITION, Windows::k2000, GrowPartition);
  install(IOCTL_DISK_FIND_NEW_DEVICES, Windows::kNt4, UpdateProperties);
  install(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, Windows::kXp, GetNewLayout);
  install(IOCTL_DISK_SET_DRIVE_LAYOUT_EX, Windows::kXp, SetNewLayout);
  install(IOCTL_DISK_CREATE_DISK, Windows::kXp, CreateDisk);
  install(IOCTL_DISK_UPDATE_PROPERTIES, Windows::kXp, UpdateProperties);
}

}  // namespace machine
