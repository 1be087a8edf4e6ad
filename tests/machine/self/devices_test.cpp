/*
 * Tests the simulated machine itself: what volumes, disks and files answer to native calls, and
 * whether the sectors of the image agree. A case builds its own Machine, opens devices or files
 * through Opened, sends requests, and then compares the status and output with what the image or
 * the record holds. Requests that the machine does not serve are gathered as problems, which a
 * case that provokes them must take with TakeProblems. The later cases cover the version, the
 * registry and the hooks.
 */
#include <cstring>

#include "tests/machine/hardware/drives.h"
#include "tests/machine/self/handles.h"

namespace machine {
namespace {

using base::kMiB;

TEST_CASE("from Vista on a mounted file system refuses raw writes") {
  for (const Windows windows : {Windows::kXp, Windows::kVista}) {
    Machine pc{windows};
    Volume& volume = pc.AddVolume(Format::kNtfs);
    // Free clusters, so that the writes harm no file and the volume can still be mounted
    // afterwards.
    const uint64_t free = volume.FreeRanges().back().offset;
    const NTSTATUS expected = windows == Windows::kXp ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
    Opened raw{volume.name()};
    Opened disk{volume.disk().NtPath()};
    CHECK(raw.Write(free, 512, 1) == expected);
    CHECK(disk.Write(volume.offset() + free, 512, 1) == expected);
    // The status alone would not show whether a refused write had reached the sectors all the
    // same.
    CHECK(volume.IsFilledWith(1, {free, 512}) == (windows == Windows::kXp));
    // The disk's second sector lies in front of the volume, so this write passes on both systems.
    CHECK(disk.Write(512, 512, 1) == STATUS_SUCCESS);
    // Through the disk the whole volume is kept out, also behind its file system.
    CHECK(disk.Write(volume.offset() + volume.size() - 512, 512, 1) == expected);

    // A lock lets them through only while it is held.
    REQUIRE(raw.Send(FSCTL_LOCK_VOLUME) == STATUS_SUCCESS);
    // The writes use different values, so that the check below can tell which of them was the last
    // to land.
    CHECK(raw.Write(free, 512, 3) == STATUS_SUCCESS);
    REQUIRE(raw.Send(FSCTL_UNLOCK_VOLUME) == STATUS_SUCCESS);
    CHECK(raw.Write(free, 512, 4) == expected);
    CHECK(disk.Write(volume.offset() + free, 512, 4) == expected);
    // On XP the write after the unlocking landed too. On Vista the 3 written under the lock is
    // still there.
    CHECK(volume.IsFilledWith(windows == Windows::kXp ? 4 : 3, {free, 512}));
    // raw is no longer locked but still open, and a second handle does not get the lock.
    CHECK(Opened{volume.name()}.Send(FSCTL_LOCK_VOLUME) == STATUS_ACCESS_DENIED);

    {
      // An open root folder is enough to keep the volume from being locked. The block closes it
      // again before the next attempt.
      const Opened root{volume.NtPath(), GENERIC_READ};
      CHECK(raw.Send(FSCTL_LOCK_VOLUME) == STATUS_ACCESS_DENIED);
    }
    REQUIRE(raw.Send(FSCTL_LOCK_VOLUME) == STATUS_SUCCESS);
    CHECK(Opened{volume.NtPath(), GENERIC_READ}.status == STATUS_ACCESS_DENIED);
    // 100 bytes are not a whole number of sectors.
    CHECK(raw.Write(free, 100, 2) == STATUS_INVALID_PARAMETER);
    // The write succeeds but is cut short: the last sector lies behind the end of the file system,
    // and a handle reaches it only after FSCTL_ALLOW_EXTENDED_DASD_IO.
    CHECK(raw.Write(0, volume.size(), 2) == STATUS_SUCCESS);
    CHECK(raw.io.Information == volume.size() - 512);
    CHECK(raw.Write(volume.size() - 512, 512, 2) == STATUS_END_OF_FILE);
    REQUIRE(raw.Send(FSCTL_ALLOW_EXTENDED_DASD_IO) == STATUS_SUCCESS);
    CHECK(raw.Write(volume.size() - 512, 512, 2) == STATUS_SUCCESS);
    // Without this the file system would stay mounted with what it knows. Now the next open has to
    // mount it from sectors full of 2, where no file system is recognised.
    REQUIRE(raw.Send(FSCTL_DISMOUNT_VOLUME) == STATUS_SUCCESS);
    REQUIRE(raw.Send(FSCTL_UNLOCK_VOLUME) == STATUS_SUCCESS);
    CHECK(Opened{volume.NtPath(), GENERIC_READ}.status == STATUS_UNRECOGNIZED_VOLUME);
    CHECK(volume.IsFilledWith(2));
  }
}

TEST_CASE("a volume that holds a paging file is neither locked nor dismounted") {
  for (const Format format : kFormats) {
    CAPTURE(format);
    Machine pc;
    Volume& paging = pc.AddVolume({.format = format, .letter = L'P'});
    Volume& other = pc.AddVolume({.format = format, .letter = L'Q'});
    // A REG_MULTI_SZ ends each string with a null and the list with another. Both are part of the
    // string here, so that size() counts them.
    const std::wstring files = std::wstring{L"\\??\\P:\\pagefile.sys 100 200"} + L'\0' + L'\0';
    REQUIRE(
        RegSetKeyValueW(HKEY_LOCAL_MACHINE,
                        L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                        L"PagingFiles", REG_MULTI_SZ, files.data(),
                        static_cast<DWORD>(files.size() * sizeof(wchar_t))) == ERROR_SUCCESS);
    Opened raw{paging.name()};
    CHECK(raw.Send(FSCTL_LOCK_VOLUME) == STATUS_ACCESS_DENIED);
    CHECK(raw.Send(FSCTL_DISMOUNT_VOLUME) == STATUS_ACCESS_DENIED);
    CHECK(paging.IsMounted());
    // The same requests succeed on the volume that the value does not name, so it is the paging
    // file that makes the difference.
    Opened neighbour{other.name()};
    CHECK(neighbour.Send(FSCTL_LOCK_VOLUME) == STATUS_SUCCESS);
    CHECK(neighbour.Send(FSCTL_DISMOUNT_VOLUME) == STATUS_SUCCESS);
  }
}

TEST_CASE("a file system keeps what it read across a lock, and writes it back, unless dismounted") {
  for (const Format format : kFormats) {
    for (const bool dismount : {false, true}) {
      CAPTURE(format);
      CAPTURE(dismount);
      Machine pc;
      Volume& volume = pc.AddVolume(format);
      const Secret secret = volume.PlantInFile(L"file", 300);
      // The place is searched for and not computed, since a file this small may lie inside its
      // NTFS record and not in clusters of its own.
      const uint64_t start = volume.FindInImage(test::AsBytes(secret.marker())).at(0);
      // Raw writes need whole sectors. For a start of 1000, the sector is at 512, the end rounds
      // up from 1300 to 1536, and the length is 1024.
      const uint64_t sector = base::RoundDown<uint64_t>(start, 512);
      const uint64_t length = base::RoundUp<uint64_t>(start + 300, 512) - sector;
      const uint64_t free = volume.FreeRanges().back().offset;
      {
        Opened raw{volume.name()};
        REQUIRE(raw.Send(FSCTL_LOCK_VOLUME) == STATUS_SUCCESS);
        REQUIRE(raw.Write(sector, length, 0) == STATUS_SUCCESS);
        REQUIRE(raw.Write(free, 512, 7) == STATUS_SUCCESS);
        if (dismount) REQUIRE(raw.Send(FSCTL_DISMOUNT_VOLUME) == STATUS_SUCCESS);
        REQUIRE(raw.Send(FSCTL_UNLOCK_VOLUME) == STATUS_SUCCESS);
      }
      // Until the file system writes again, the secret is gone from the image in both variants.
      REQUIRE_FALSE(volume.ImageHolds(secret));
      // Creating a file makes the file system write. Unless it was dismounted, it writes back the
      // sectors it had kept, and the secret returns with them.
      CHECK(Opened{volume.NtPath(L"new"), kReadWrite, 0, FILE_CREATE}.status == STATUS_SUCCESS);
      CHECK(volume.ImageHolds(secret) == !dismount);
      // What it does not use it has not read.
      CHECK(volume.IsFilledWith(7, {free, 512}));
      CHECK(volume.IsConsistent());
    }
  }
}

TEST_CASE("a move copies the valid data to free clusters, as bitmap and pointers then show") {
  for (const Format format : kFormats) {
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    const uint32_t cluster = volume.cluster_size();
    // Fills the free space with something recognisable, so that a cluster which the move did not
    // write can be told from one that it did.
    const Secret old = volume.PlantInFreeSpace();
    Opened file{volume.NtPath(L"file"), kReadWrite, 0, FILE_CREATE};
    // The length is four clusters but only three are written, so the valid data ends before the
    // fourth.
    REQUIRE(file.Set(FileEndOfFileInformation, int64_t{4} * cluster) == STATUS_SUCCESS);
    REQUIRE(file.Write(0, 3 * cluster, 7) == STATUS_SUCCESS);

    const Range free = volume.FreeRanges().back();
    // A multiple of 8 makes the target start a byte of the bitmap. If the free range ends at
    // cluster 1003, 987 is rounded down to 984, and clusters 984 to 987 are free for the move.
    const int64_t lcn = base::RoundDown<int64_t>(
        (free.offset + free.length - volume.data_offset()) / cluster - 16, 8);
    const uint64_t target = volume.data_offset() + lcn * cluster;
    const MOVE_FILE_DATA move{file.handle.get(), {}, {.QuadPart = lcn}, 4};
    Opened raw{volume.name()};
    REQUIRE(raw.Send(FSCTL_MOVE_FILE, base::BytesOf(move)) == STATUS_SUCCESS);
    // The target is taken now, if only by the file itself.
    CHECK(raw.Send(FSCTL_MOVE_FILE, base::BytesOf(move)) == STATUS_ALREADY_COMMITTED);
    CHECK(volume.IsFilledWith(7, {target, 3 * cluster}));
    // The fourth cluster belongs to the file but was not copied, so it still holds the old secret.
    CHECK(volume.ImageHolds(old, {target + 3 * cluster, cluster}));

    // 24 bytes take the two 64-bit numbers at the head and 8 bytes of bitmap, which is less than
    // the volume has.
    CHECK(raw.Send(FSCTL_GET_VOLUME_BITMAP, base::BytesOf(int64_t{0}), 24) ==
          STATUS_BUFFER_OVERFLOW);
    // The answer begins at a whole byte of the bitmap, so a query from lcn + 3 starts at lcn.
    CHECK(raw.Send(FSCTL_GET_VOLUME_BITMAP, base::BytesOf(lcn + 3)) == STATUS_SUCCESS);
    CHECK(raw.Output<int64_t>() == lcn);
    // The bitmap follows the 16-byte head. Its low four bits are the moved clusters, and the other
    // four clusters of the byte are free.
    CHECK(raw.Output<uint8_t>(16) == 0x0F);
    CHECK(file.Send(FSCTL_GET_RETRIEVAL_POINTERS, base::BytesOf(int64_t{2})) == STATUS_SUCCESS);
    // The extent that holds cluster 2 is told from its beginning, hence lcn and not lcn + 2.
    CHECK(file.Output<RETRIEVAL_POINTERS_BUFFER>().Extents[0].Lcn.QuadPart == lcn);
    // The file's clusters are 0 to 3, so 4 is the first one behind its end.
    CHECK(file.Send(FSCTL_GET_RETRIEVAL_POINTERS, base::BytesOf(int64_t{4})) == STATUS_END_OF_FILE);
    CHECK(volume.IsConsistent());
  }
}

TEST_CASE("NTFS tells where it keeps its table as it mounted it, whatever the sectors say since") {
  // Where the NTFS boot sector holds the first cluster of the table. The cluster of the mirror
  // follows 8 bytes later.
  constexpr uint32_t kMftLcnField = 0x30;
  for (const Format format : kFormats) {
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    Opened raw{volume.name()};
    const NTSTATUS status =
        raw.Send(FSCTL_GET_NTFS_VOLUME_DATA, {}, sizeof(NTFS_VOLUME_DATA_BUFFER));
    if (format != Format::kNtfs) {
      CHECK(status == STATUS_INVALID_DEVICE_REQUEST);
      continue;
    }
    REQUIRE(status == STATUS_SUCCESS);
    const auto told = raw.Output<NTFS_VOLUME_DATA_BUFFER>();
    const base::Bytes boot = volume.ReadImage(0, 512);
    CHECK(told.MftStartLcn.QuadPart == base::ByteReader{boot}.At<int64_t>(kMftLcnField));
    CHECK(told.Mft2StartLcn.QuadPart == base::ByteReader{boot}.At<int64_t>(kMftLcnField + 8));
    CHECK(uint64_t(told.MftValidDataLength.QuadPart) == volume.State(L"$MFT").length);
    CHECK(told.BytesPerCluster == volume.cluster_size());

    // The boot sector now disagrees with the mounted file system, which must go on telling what it
    // told before.
    volume.WriteImage(kMftLcnField, base::BytesOf(told.MftStartLcn.QuadPart + 1));
    REQUIRE(raw.Send(FSCTL_GET_NTFS_VOLUME_DATA) == STATUS_SUCCESS);
    CHECK(raw.Output<NTFS_VOLUME_DATA_BUFFER>().MftStartLcn.QuadPart == told.MftStartLcn.QuadPart);
    CHECK(raw.Send(FSCTL_GET_NTFS_VOLUME_DATA, {}, sizeof told - 1) == STATUS_BUFFER_TOO_SMALL);
  }
}

TEST_CASE(
    "NTFS lets its own files be opened only to ask about them, and tells its table's runs as "
    "it keeps them, whatever the sectors say since") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const std::wstring table = volume.name() + L"\\$MFT";
  for (const ACCESS_MASK access : {ACCESS_MASK{FILE_READ_DATA}, ACCESS_MASK{FILE_WRITE_ATTRIBUTES},
                                   ACCESS_MASK{DELETE}, ACCESS_MASK{GENERIC_READ}}) {
    CHECK(Opened{table, access}.status == STATUS_ACCESS_DENIED);
    CHECK(Opened{volume.name() + L"\\$Bitmap", access}.status == STATUS_ACCESS_DENIED);
  }
  // The access would be allowed, but not a disposition that could create the file.
  CHECK(Opened{table, FILE_READ_ATTRIBUTES, 0, FILE_OPEN_IF}.status == STATUS_ACCESS_DENIED);
  // The root folder is no such file: it opens for reading and writing.
  CHECK(Opened{volume.name() + L"\\", kReadWrite, FILE_DIRECTORY_FILE}.status == STATUS_SUCCESS);

  Opened mft{table, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT};
  REQUIRE(mft.status == STATUS_SUCCESS);
  // Returns a copy of the output, so that the first answer can be compared with a later one.
  const auto told = [&] {
    REQUIRE(mft.Send(FSCTL_GET_RETRIEVAL_POINTERS, base::BytesOf(int64_t{0})) == STATUS_SUCCESS);
    return mft.output;
  };
  const base::Bytes runs = told();
  const std::vector<Range> ranges = volume.RangesOf(L"$MFT");
  // The output begins with the number of extents, which must match the ranges found for the table.
  REQUIRE(mft.Output<DWORD>() == ranges.size());
  constexpr uint32_t kMftLcnField = 0x30;
  constexpr uint64_t kRecordSize = 1024;
  CHECK(mft.Output<int64_t>(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents[0].Lcn)) ==
        base::ByteReader{volume.ReadImage(0, 512)}.At<int64_t>(kMftLcnField));

  // The table's first record, with its runs, is gone from the sectors.
  volume.FillImage(base::Bytes{0}, {ranges[0].offset, kRecordSize});
  // The answer comes from what the mounted file system holds in memory. Had it been read again
  // from the sectors, the wiped record would have changed it.
  CHECK(told() == runs);
}

TEST_CASE("partition tables are what the judges see, and can be set and deleted") {
  for (const Style style : {Style::kMbr, Style::kGpt}) {
    for (const uint32_t sector_size : {512, 4096}) {
      CAPTURE(int(style));
      CAPTURE(sector_size);
      // A GPT has no logical partitions, so the same four are all plain ones there.
      const bool logical = style == Style::kMbr;
      Machine pc;
      Disk& disk = pc.AddDisk({.style = style,
                               .partitions = {{},
                                              {.format = Format::kFat12, .logical = logical},
                                              {.gap = kMiB, .logical = logical},
                                              {.gap = kMiB}},
                               .sector_size = sector_size});
      CHECK(disk.IsConsistent());
      const std::vector<Range> seen = disk.PartitionsSeenFromOutside();
      REQUIRE(disk.volumes().size() == 4);
      // On MBR the extended partition that holds the logical ones is seen besides the four
      // volumes.
      CHECK(seen.size() == (logical ? 5 : 4));
      for (const Volume* volume : disk.volumes()) {
        CHECK(std::ranges::count(seen, Range{volume->offset(), volume->size()}) == 1);
      }

      Opened raw{L"\\??\\PhysicalDrive0"};
      // 200 bytes take the head of 48 bytes and a single entry of 144.
      CHECK(raw.Send(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, {}, 200) == STATUS_BUFFER_TOO_SMALL);
      REQUIRE(raw.Send(IOCTL_DISK_GET_DRIVE_LAYOUT_EX) == STATUS_SUCCESS);
      // Copied, since further requests are sent through the same handle before the layout is
      // needed again.
      const base::Bytes layout = raw.output;
      // Must be asked for now: the volume goes away with the layout.
      const std::wstring name = disk.volume(0).name();
      REQUIRE(raw.Send(IOCTL_DISK_DELETE_DRIVE_LAYOUT) == STATUS_SUCCESS);
      CHECK(disk.PartitionsSeenFromOutside().empty());
      CHECK_FALSE(NT_SUCCESS(Opened{name}.status));
      REQUIRE(raw.Send(IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout) == STATUS_SUCCESS);
      CHECK(disk.PartitionsSeenFromOutside() == seen);
      CHECK(Opened{L"\\Device\\Harddisk0\\Partition4"}.status == STATUS_SUCCESS);
    }
  }
}

// The CRC-32 that a GPT uses, bit by bit: the register starts with all bits set, and the result is
// inverted.
uint32_t Crc32(base::ByteSpan bytes) {
  uint32_t crc = ~0u;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320 : 0);
  }
  return ~crc;
}

// Reduces the entries to their places, in table order, so that two tables can be compared without
// their other fields.
std::vector<Range> PartitionsOf(const PartitionTable& table) {
  std::vector<Range> ranges;
  for (const PARTITION_INFORMATION_EX& entry : table.entries) {
    ranges.push_back(
        {uint64_t(entry.StartingOffset.QuadPart), uint64_t(entry.PartitionLength.QuadPart)});
  }
  return ranges;
}

TEST_CASE("a GPT is read as Windows reads it: checksums, the backup, and entries on the disk") {
  enum class Damage { kHeader, kEntries, kEntriesBehindTheEnd, kBothHeaders };
  for (const Damage damage :
       {Damage::kHeader, Damage::kEntries, Damage::kEntriesBehindTheEnd, Damage::kBothHeaders}) {
    CAPTURE(int(damage));
    Machine pc;
    Disk& disk = pc.AddDisk({.style = Style::kGpt, .partitions = {{}, {.gap = kMiB}}});
    const std::vector<Range> partitions = PartitionsOf(disk.table());
    REQUIRE(partitions.size() == 2);
    const uint64_t sector = disk.sector_size();
    // The backup header is in the last sector.
    const uint64_t backup = disk.size() - sector;
    // Inverting a byte changes it whatever it held, which is enough to break a checksum over it.
    const auto flip = [&](uint64_t offset) {
      disk.WriteImage(offset, base::Bytes{uint8_t(disk.ReadImage(offset, 1)[0] ^ 0xFF)});
    };
    switch (damage) {
      case Damage::kHeader:
        flip(sector + 56);  // in the disk's id
        break;
      case Damage::kEntries:
        // The entries start in sector 2 and have a checksum of their own, so the header by itself
        // still looks right.
        flip(2 * sector + 40);  // in the last sector of the first partition
        break;
      case Damage::kEntriesBehindTheEnd: {
        // A header whose checksum holds, but whose entries would lie behind the last sector.
        base::Bytes header = disk.ReadImage(sector, 92);
        const uint64_t entries_sector = disk.size() / sector - 1;
        std::memcpy(&header[72], &entries_sector, sizeof entries_sector);
        // The checksum is computed with its own four bytes at 0, so they are cleared after the
        // other change and filled in last.
        std::fill_n(header.begin() + 16, 4, 0);
        const uint32_t checksum = Crc32(header);
        std::memcpy(&header[16], &checksum, sizeof checksum);
        disk.WriteImage(sector, header);
        break;
      }
      case Damage::kBothHeaders:
        flip(sector + 56);
        flip(backup + 56);
        break;
    }
    // The image was changed behind the disk's back, and this makes it read its table again.
    disk.Rescan();

    if (damage == Damage::kBothHeaders) {
      // With neither header usable, what is left is the protective MBR with its one entry of type
      // 0xEE.
      CHECK(disk.table().style == PARTITION_STYLE_MBR);
      CHECK(disk.table().entries.at(0).Mbr.PartitionType == 0xEE);
      CHECK(disk.volumes().size() == 1);  // the protective partition
    } else {
      CHECK(disk.table().style == PARTITION_STYLE_GPT);
      // The backup takes the place of the damaged copy, so nothing is lost.
      CHECK(PartitionsOf(disk.table()) == partitions);
      CHECK(disk.volumes().size() == 2);
    }
  }
}

TEST_CASE("faults strike as asked, and the record shows what happened") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kRaw);
  Opened raw{volume.name()};
  // Counts the writes from here on: the first passes and the second fails. The reference is kept
  // to ask for the hits later.
  const Fault& second = pc.faults().Fail({.op = Op::kWrite, .nth = 2}, STATUS_DISK_FULL);
  volume.AddBadSectors({4096, 512});
  CHECK(raw.Write(0, 512, 0x11) == STATUS_SUCCESS);
  CHECK(raw.Write(0, 512, 0x22) == STATUS_DISK_FULL);
  // The write covers bytes 0 to 8191 and so runs into the bad sector at 4096.
  CHECK(raw.Write(0, 8192, 0x33) == STATUS_DEVICE_DATA_ERROR);
  CHECK(FlushFileBuffers(raw.handle.get()));
  CHECK(second.hits() == 1);
  // Neither of the failed writes changed the first sector, not even the one whose bad sector came
  // later.
  CHECK(volume.IsFilledWith(0x11, {0, 512}));

  pc.faults().Pend({Op::kWrite});
  CHECK(raw.Write(0, 512, 0x44) == STATUS_PENDING);
  // The status block is not filled in until the wait, so a caller that skips the wait sees no
  // result.
  CHECK(raw.io.Status == STATUS_PENDING);
  NtWaitForSingleObject(raw.handle.get(), FALSE, nullptr);
  CHECK(raw.io.Status == STATUS_SUCCESS);
  // The two failed writes do not show up as passes.
  CHECK(pc.record().Passes(volume.name()) == "11 flush 44");

  CHECK(pc.OpenHandles() == std::vector{volume.name()});
  CHECK(raw.Send(IOCTL_DISK_PERFORMANCE) == STATUS_INVALID_DEVICE_REQUEST);
  CHECK(Opened{volume.disk().NtPath()}.Send(FSCTL_GET_VOLUME_BITMAP, base::BytesOf(int64_t{0})) ==
        STATUS_INVALID_DEVICE_REQUEST);
  // One problem for each of the two controls that their devices do not serve.
  CHECK(TakeProblems().size() == 2);
}

TEST_CASE("a buffer that is missing but has a length faults before a device sees it") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"file", "data");
  Opened raw{volume.name()};
  Opened file{volume.NtPath(L"file")};
  LARGE_INTEGER at{};
  const int64_t first_cluster = 0;
  const auto no_buffer = [&](Opened& opened, ULONG length) {
    return NtReadFile(opened.handle.get(), nullptr, nullptr, nullptr, &opened.io, nullptr, length,
                      &at, nullptr);
  };
  CHECK(no_buffer(raw, 512) == STATUS_ACCESS_VIOLATION);
  CHECK(no_buffer(file, 4) == STATUS_ACCESS_VIOLATION);
  CHECK(NtWriteFile(file.handle.get(), nullptr, nullptr, nullptr, &file.io, nullptr, 4, &at,
                    nullptr) == STATUS_ACCESS_VIOLATION);
  CHECK(NtQueryInformationFile(file.handle.get(), &file.io, nullptr,
                               sizeof(FILE_STANDARD_INFORMATION),
                               FileStandardInformation) == STATUS_ACCESS_VIOLATION);
  // The input is in order here, and only the output buffer is missing.
  CHECK(NtFsControlFile(raw.handle.get(), nullptr, nullptr, nullptr, &raw.io,
                        FSCTL_GET_VOLUME_BITMAP, const_cast<int64_t*>(&first_cluster),
                        sizeof first_cluster, nullptr, 4096) == STATUS_ACCESS_VIOLATION);
  // The lock lacks its offset and the unlock its length. These pointers are required too, although
  // they are not data buffers.
  LARGE_INTEGER length{.QuadPart = 4};
  CHECK(NtLockFile(file.handle.get(), nullptr, nullptr, nullptr, &file.io, nullptr, &length, 0,
                   TRUE, TRUE) == STATUS_ACCESS_VIOLATION);
  CHECK(NtUnlockFile(file.handle.get(), &file.io, &at, nullptr, 0) == STATUS_ACCESS_VIOLATION);
  // The faults came before anything was passed on, so the record has no trace of the calls.
  CHECK(pc.record().Find({Op::kRead}).empty());
  CHECK(pc.record().Find({Op::kControl}).empty());
  CHECK(pc.record().Find({Op::kLockRange}).empty());
  CHECK(volume.ReadText(L"file") == "data");
  // With a length of 0 there is nothing to store, and the missing buffer does no harm.
  CHECK(no_buffer(file, 0) == STATUS_SUCCESS);
}

TEST_CASE("native calls that the machine does not serve fail the test") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.WriteFile(L"file", "data");
  Opened file{volume.NtPath(L"file")};
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Looked up by name at run time, as is the next function.
  const auto cancel =
      base::FindFunction<NTSTATUS NTAPI(HANDLE, IO_STATUS_BLOCK*)>(ntdll, "NtCancelIoFile");
  const auto create_section =
      base::FindFunction<NTSTATUS NTAPI(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, LARGE_INTEGER*,
                                        ULONG, ULONG, HANDLE)>(ntdll, "NtCreateSection");
  SECURITY_DESCRIPTOR descriptor{};
  HANDLE section = nullptr;
  CHECK(cancel(file.handle.get(), &file.io) == STATUS_NOT_IMPLEMENTED);
  // Only files have a descriptor.
  Opened raw{volume.name(), READ_CONTROL};
  ULONG needed = 0;
  CHECK(NtQuerySecurityObject(raw.handle.get(), DACL_SECURITY_INFORMATION, &descriptor,
                              sizeof descriptor, &needed) == STATUS_INVALID_DEVICE_REQUEST);
  CHECK(create_section(&section, SECTION_MAP_READ, nullptr, nullptr, PAGE_READONLY, SEC_COMMIT,
                       file.handle.get()) == STATUS_NOT_IMPLEMENTED);
  // The refused call must not leave a handle behind.
  CHECK(section == nullptr);
  for (const wchar_t* folder : {L"\\Device\\Harddisk0", L"\\GLOBAL??", L"\\Device\\"}) {
    CAPTURE(test::ToUtf8(folder));
    base::UniqueHandle listing;
    CHECK(NtOpenDirectoryObject(listing.put(), DIRECTORY_QUERY, base::ObjectName{folder}.get()) ==
          STATUS_NOT_IMPLEMENTED);
  }
  // The cancelling, the descriptor, the section and the three folders make six. Taking them also
  // empties the list, which the last check relies on.
  CHECK(TakeProblems().size() == 6);

  // Wine's own handles and folders are Wine's business.
  base::UniqueHandle listing;
  CHECK(NtOpenDirectoryObject(listing.put(), DIRECTORY_QUERY,
                              base::ObjectName{L"\\BaseNamedObjects"}.get()) == STATUS_SUCCESS);
  CHECK(cancel(GetCurrentProcess(), &file.io) != STATUS_NOT_IMPLEMENTED);
  CHECK(TakeProblems().empty());
}

TEST_CASE("a device descriptor is cut to the caller's room, with its whole size in the header") {
  Machine pc;
  Disk& disk = pc.AddDisk({});
  // Lengthens the descriptor, whose size is then measured and not assumed.
  pc.Equipment<Drives>().Describe(disk).product = "A longer product name";
  const STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {}};
  Opened device{disk.NtPath(), GENERIC_READ};
  REQUIRE(device.Send(IOCTL_STORAGE_QUERY_PROPERTY, base::BytesOf(query), 4096) == STATUS_SUCCESS);
  const size_t size = device.output.size();
  CHECK(device.Output<STORAGE_DESCRIPTOR_HEADER>().Size == size);

  // Room for the header alone is enough to succeed. A caller learns the full size this way and can
  // ask again with a larger buffer.
  CHECK(device.Send(IOCTL_STORAGE_QUERY_PROPERTY, base::BytesOf(query),
                    sizeof(STORAGE_DESCRIPTOR_HEADER)) == STATUS_SUCCESS);
  CHECK(device.output.size() == sizeof(STORAGE_DESCRIPTOR_HEADER));
  CHECK(device.Output<STORAGE_DESCRIPTOR_HEADER>().Size == size);
  // 4 bytes do not even take the header, which has 8.
  CHECK(device.Send(IOCTL_STORAGE_QUERY_PROPERTY, base::BytesOf(query), 4) ==
        STATUS_BUFFER_TOO_SMALL);
}

TEST_CASE("version: every way of asking gives the same") {
  Machine pc;
  const Version& version = pc.version();
  OSVERSIONINFOEXW native{};
  native.dwOSVersionInfoSize = sizeof native;
  // Copied before the first call, so that both structures start with their size set and are filled
  // independently.
  OSVERSIONINFOEXW win32 = native;
  base::FindFunction<NTSTATUS WINAPI(void*)>(GetModuleHandleW(L"ntdll"), "RtlGetVersion")(&native);
  REQUIRE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&win32)));
  CHECK(native.dwBuildNumber == version.build);
  CHECK(win32.dwBuildNumber == version.build);
  CHECK(LOBYTE(GetVersion()) == version.major);
  // native holds what RtlGetVersion told, and the two conditions ask for equality with it in the
  // major version and the build.
  CHECK(VerifyVersionInfoW(&native, VER_MAJORVERSION | VER_BUILDNUMBER,
                           VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL),
                                               VER_BUILDNUMBER, VER_EQUAL)));
}

TEST_CASE("another version runs in another process") {
  // The pattern picks the case above by the start of its name, so the two must be changed
  // together.
  CHECK(PassesAs(Windows::kNt4, L"version:*"));
  // A pattern that matches no case must not count as passed, or a misspelt name would go
  // unnoticed.
  CHECK_FALSE(PassesAs(Windows::kXp, L"no such case"));
}

TEST_CASE("a machine's registry is its own") {
  // Opens the key anew through HKEY_LOCAL_MACHINE, so the answer depends on where that leads at
  // the time.
  const auto has_key = [] {
    base::UniqueKey key;
    return RegOpenKeyW(HKEY_LOCAL_MACHINE, L"Software\\Private", key.put()) == ERROR_SUCCESS;
  };
  {
    const Machine pc;
    SetMachineValue(L"Software\\Private", L"name", L"text");
    CHECK(has_key());
  }
  CHECK_FALSE(has_key());
}

// Adds the result of a call through the import to that of a call through a look-up. A hook that
// adds 1 to both raises the sum by 2, and one that misses a way by only 1.
[[gnu::noinline]] LCID CallByImportAndByName() {
  return GetSystemDefaultLCID() +
         base::FindFunction<LCID WINAPI()>(GetModuleHandleW(L"kernel32"), "GetSystemDefaultLCID")();
}

int WINAPI Seven() { return 7; }

TEST_CASE("hooks catch imports and look-ups while they live, and modules can be provided") {
  const LCID before = CallByImportAndByName();
  {
    const Hook hook = Intercept<decltype(GetSystemDefaultLCID)>(
        L"kernel32.dll", "GetSystemDefaultLCID", [](auto original) { return original() + 1; });
    CHECK(CallByImportAndByName() == before + 2);
  }
  // Both ways lead to the real function again once the hook is gone.
  CHECK(CallByImportAndByName() == before);

  const Hook provided = ProvideModule(L"absent.dll", {{"Seven", reinterpret_cast<void*>(Seven)}});
  // The capitals show that the name of a provided module is found in any case, as with real ones.
  const base::UniqueModule module{LoadLibraryW(L"ABSENT.DLL")};
  const auto seven = base::FindFunction<int WINAPI()>(module.get(), "Seven");
  REQUIRE((seven != nullptr));
  CHECK(seven() == 7);
}

}  // namespace
}  // namespace machine
