#include <algorithm>

#include "base/pages.h"
#include "sdk/storage/native/native_device.h"
#include "sdk/storage/native/native_file_system.h"
#include "tests/sdk/storage/native/listener.h"

using namespace machine;
using namespace windows_system;
using storage::FileSystemKind;
using storage::SourceFile;
using storage::StorageError;
using storage::StorageMessage;
using Lines = test::Listener::Lines;

namespace {

constexpr size_t kSector = 512;

NTSTATUS OpenRaw(CBaseDevice& device, const std::wstring& path,
                 SectorwiseMode mode = SectorwiseMode::kAskHost) {
  return device.Open(path, kReadWriteAccess, kShareAll, kUnbufferedOptions, mode);
}

bool IsAll(base::ByteSpan bytes, uint8_t value) {
  return std::ranges::all_of(bytes, [&](uint8_t byte) { return byte == value; });
}

struct DamagedDisk {
  DamagedDisk() {
    disk.FillImage(base::Bytes{0xAB});
    disk.AddBadSectors({11 * kSector, kSector});
  }

  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank});
  test::Listener listener;
  CNativeDevice device;
  base::Pages buffer{4 * kSector};
  uint64_t position = 10 * kSector;
};

}  // namespace

TEST_CASE("devices: a file is created, written, read and deleted") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const int64_t allocation = 8192;
  CNativeFileSystem file;
  REQUIRE(file.Create(volume.Win32Path(L"file"), kReadWriteAccess, FILE_ATTRIBUTE_NORMAL, 0,
                      FILE_CREATE, kFileOptions, &allocation) == STATUS_SUCCESS);
  CHECK(file.Open(L"C:\\other", kReadAccess, 0, kFileOptions) == STATUS_UNSUCCESSFUL);
  CHECK(file.path().str() == volume.NtPath(L"file"));
  OpenParameters parameters;
  CHECK(file.CopyOpenParameters(&parameters) == STATUS_SUCCESS);
  CHECK(parameters.allocation_size == allocation);

  pc.faults().Pend({Op::kWrite});
  pc.faults().Pend({Op::kRead});
  uint64_t position = 1;
  CHECK(file.Write(test::AsBytes("hello")) == STATUS_SUCCESS);
  CHECK(file.Write(test::AsBytes("EL"), &position) == STATUS_SUCCESS);
  CHECK(file.Write(test::AsBytes("Lo!")) == STATUS_SUCCESS);
  CHECK(file.GetSize() == 6);
  base::Bytes buffer(8);
  CHECK(file.Read(buffer, &position) == STATUS_SUCCESS);
  CHECK(position == 6);
  CHECK(test::ToHex(buffer) == "4c6f210000000000");
  CHECK(file.Read(buffer) == STATUS_END_OF_FILE);

  CHECK(file.Close() == STATUS_SUCCESS);
  CHECK(volume.ReadText(L"file") == "hELLo!");
  CHECK(file.Delete() == STATUS_SUCCESS);
  CHECK_FALSE(volume.Exists(L"file"));
  CHECK(file.Delete() == STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_CASE("devices: failures are traced and recorded") {
  Machine pc;
  Disk& disk = pc.AddDisk({.style = Style::kBlank});
  test::Listener listener;
  CNativeDevice device;
  CHECK(OpenRaw(device, L"\\Device\\Nothing") == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK(device.path().IsEmpty());
  CHECK(test::LastErrorIs(SourceFile::kNativeDevice, StorageError::kSystemCallFailed));

  REQUIRE(OpenRaw(device, disk.NtPath()) == STATUS_SUCCESS);
  disk.write_protected = true;
  const base::Pages sector{kSector};
  uint64_t position = 1024;
  CHECK(device.Write(sector.bytes(), &position) == STATUS_MEDIA_WRITE_PROTECTED);
  CHECK(position == 1024);
  CHECK(listener.Traced(StorageMessage::kTextLine) ==
        Lines{L"OpenFile \\Device\\Nothing status: c0000034",
              L"WriteFile " + disk.NtPath() + L" status: c00000a2 position: 1024 size: 512"});

  const Hook short_write = Intercept<decltype(NtWriteFile)>(
      L"ntdll.dll", "NtWriteFile",
      [&](auto original, HANDLE file, auto event, auto apc, auto context, IO_STATUS_BLOCK* io,
          auto... rest) -> NTSTATUS {
        if (file != device.handle()) return original(file, event, apc, context, io, rest...);
        io->Information = 1;
        return STATUS_SUCCESS;
      });
  CHECK(device.Write(sector.bytes()) == STATUS_DISK_FULL);
}

TEST_CASE_FIXTURE(DamagedDisk, "devices: an unreadable sector comes back as zeros with a message") {
  REQUIRE(OpenRaw(device, disk.NtPath()) == STATUS_SUCCESS);
  const std::wstring question = L"21634 " + disk.NtPath();
  listener.answer = 0;
  CHECK(device.Read(buffer.bytes(), &position) == STATUS_DEVICE_DATA_ERROR);
  CHECK(position == 10 * kSector);

  listener.answer = 1;
  REQUIRE(device.Read(buffer.bytes(), &position) == STATUS_SUCCESS);
  CHECK(IsAll(buffer.bytes().first(kSector), 0xAB));
  CHECK(IsAll(buffer.bytes().subspan(kSector, kSector), 0));
  CHECK(IsAll(buffer.bytes().subspan(2 * kSector), 0xAB));
  CHECK(position == 14 * kSector);
  CHECK(device.position() == position);
  CHECK(listener.Traced(StorageMessage::kUnreadableSector) == Lines{L"11 " + disk.NtPath()});

  position = 10 * kSector;
  CHECK(device.Read(buffer.bytes(), &position) == STATUS_SUCCESS);
  CHECK(listener.questions == Lines{question, question});
}

TEST_CASE_FIXTURE(DamagedDisk, "devices: reading by sectors keeps to the buffer, disk and mode") {
  REQUIRE(OpenRaw(device, disk.NtPath(), SectorwiseMode::kNever) == STATUS_SUCCESS);
  CHECK(device.Read(buffer.bytes(), &position) == STATUS_DEVICE_DATA_ERROR);
  CHECK(listener.questions.empty());

  std::ranges::fill(buffer.bytes(), 0x11);
  CHECK(device.ReadSectorwise(buffer.bytes().first(2 * kSector + 100), &position) ==
        STATUS_SUCCESS);
  CHECK(IsAll(buffer.bytes().subspan(2 * kSector, 100), 0xAB));
  CHECK(IsAll(buffer.bytes().subspan(2 * kSector + 100), 0x11));

  // The last sector, and a piece of one that is not there.
  for (const size_t length : {4 * kSector, kSector + 100}) {
    position = device.GetSize() - kSector;
    CHECK(device.ReadSectorwise(buffer.bytes().first(length), &position) ==
          STATUS_NONEXISTENT_SECTOR);
  }
}

TEST_CASE("devices: locking and dismounting") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  CNativeFileSystem device;
  const auto dismounts = [&] {
    return pc.record().Find({Op::kControl, FSCTL_DISMOUNT_VOLUME}).size();
  };
  CHECK(device.Lock(false) == STATUS_INVALID_PARAMETER);
  REQUIRE(OpenRaw(device, volume.name()) == STATUS_SUCCESS);

  SUBCASE("a lock alone leaves the volume mounted") {
    CHECK(device.Lock(false) == STATUS_SUCCESS);
    CHECK(volume.IsLocked());
    CHECK(device.Lock(false) == STATUS_INVALID_PARAMETER);
    CHECK(device.Unlock() == STATUS_SUCCESS);
    CHECK_FALSE(volume.IsLocked());
    CHECK(dismounts() == 0);
  }
  SUBCASE("a volume in use is dismounted on request only") {
    volume.in_use = true;
    CHECK(device.Lock(false) == STATUS_ACCESS_DENIED);
    CHECK(test::LastErrorIs(SourceFile::kNativeFileSystem, StorageError::kLockRefused));
    CHECK(device.Lock(true) == STATUS_SUCCESS);
    CHECK_FALSE(device.IsLocked());
    CHECK(dismounts() == 1);
  }
  SUBCASE("a failed dismount gives the lock back") {
    pc.faults().Fail({Op::kControl, FSCTL_DISMOUNT_VOLUME});
    CHECK(device.Lock(true) == STATUS_IO_DEVICE_ERROR);
    CHECK_FALSE(volume.IsLocked());
  }
}

TEST_CASE("devices: the facts of a volume and its used clusters") {
  const std::tuple<Format, FileSystemKind, uint64_t> cases[] = {
      {Format::kNtfs, FileSystemKind::kNtfs, 0xFFFFFFF0000},
      {Format::kFat16, FileSystemKind::kFat, 0xFFFFFFFF},
      {Format::kFat32, FileSystemKind::kFat32, 0xFFFFFFFF}};
  Machine pc;
  for (const auto& [format, kind, largest_file] : cases) {
    CAPTURE(format);
    Volume& volume = pc.AddVolume(format);
    volume.PlantInFile(L"file");
    volume.Fragment(L"file");
    uint64_t free_bytes = 0;
    for (const Range& range : volume.FreeRanges()) free_bytes += range.length;

    CNativeFileSystem device;
    REQUIRE(OpenRaw(device, volume.name()) == STATUS_SUCCESS);
    CHECK(device.GetFileSystemKind() == kind);
    CHECK(device.GetMaxFileSize() == largest_file);
    CHECK(device.GetFatDataOffset() == volume.data_offset());
    CHECK(device.GetFreeBytes() == free_bytes);
    const uint64_t clusters = device.geometry().total_clusters;
    CHECK(device.GetSize() == clusters * volume.cluster_size());

    base::Bytes bits((clusters - 16 + 7) / 8);
    CHECK(device.GetVolumeBitmap(8, bits, 12) == STATUS_INVALID_PARAMETER);
    CHECK(device.GetVolumeBitmap(clusters, bits, 0) == STATUS_INVALID_PARAMETER);
    REQUIRE(device.GetVolumeBitmap(~uint64_t{0}, bits, 16) == STATUS_SUCCESS);
    uint64_t used = 0;
    for (uint64_t first = 0, length = 1; length != 0; first += length, used += length) {
      device.NextUsedRun(&first, &length);
      if (length != 0 && first >= 16) CHECK((bits[first / 8 - 2] >> first % 8 & 1) == 1);
    }
    CHECK((clusters - used) * volume.cluster_size() == free_bytes);
  }
}

TEST_CASE("devices: only a raw device must say what type it is") {
  Machine pc;
  const Volume& volume = pc.AddVolume(Format::kFat16);
  pc.faults().Fail({Op::kQueryVolume, FileFsDeviceInformation});
  CNativeDevice device;
  CHECK(OpenRaw(device, volume.name()) == STATUS_IO_DEVICE_ERROR);
  CHECK(device.geometry().bytes_per_sector == kSector);
  CNativeFileSystem file_system;
  CHECK(OpenRaw(file_system, volume.name()) == STATUS_SUCCESS);
}
