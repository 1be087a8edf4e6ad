// Formatting and checking, labels, letters and network drives.
#include "tests/machine/system/network_connections.h"
#include "tests/sdk/storage/operations/fixture.h"

namespace storage {
namespace {

using Calls = std::vector<std::wstring>;

BOOL WINAPI GoOn(FmifsCommand, uint32_t, void*) { return TRUE; }
BOOL WINAPI Stop(FmifsCommand, uint32_t, void*) { return FALSE; }

TEST_CASE_FIXTURE(Workshop, "a format succeeds only when the system says that it has") {
  machine::Volume& partition = pc.AddVolume({.size = 16 * kMiB});
  CVolume* volume = &VolumeOf(partition);
  const FormatOptions fat{.file_system = FileSystemKind::kFat, .quick = true};

  partition.in_use = true;
  for (FmifsCallback* callback : {static_cast<FmifsCallback*>(nullptr), &GoOn, &Stop}) {
    CHECK(library.Format(volume, fat, callback) == STATUS_UNSUCCESSFUL);
    CHECK(LastCode() == StorageError::kFmifsFailed);
  }
  partition.in_use = false;
  fmifs.calls.clear();

  CHECK(library.Format(volume, {.file_system = FileSystemKind::kExt2}, nullptr) ==
        STATUS_INVALID_PARAMETER);
  CHECK(library.Format(volume, fat, GoOn) == STATUS_SUCCESS);
  CHECK(volume->file_system == FileSystemKind::kFat);
  CHECK(library.Format(volume, {.cluster_size = 1024, .compress = true}, nullptr) ==
        STATUS_SUCCESS);
  CHECK(volume->bytes_per_cluster == 1024);
  CHECK(library.Format(volume, {.file_system = FileSystemKind::kFat, .compress = true}, nullptr) ==
        STATUS_UNSUCCESSFUL);
  CHECK(fmifs.calls == Calls{L"format FAT 12 Volume 1", L"format NTFS 12 Volume 0", L"compress 1",
                             L"format FAT 12 Volume 0", L"compress 1"});
}

TEST_CASE_FIXTURE(Workshop,
                  "a check goes by the boot sector, and fails while the volume is damaged") {
  machine::Volume& partition = pc.AddVolume(Format::kFat32);
  CVolume& volume = VolumeOf(partition);
  volume.file_system = FileSystemKind::kNtfs;
  // A lost cluster.
  const auto reserved_sectors = base::ByteReader{partition.ReadImage(14, 2)}.Read<uint16_t>();
  partition.WriteImage(reserved_sectors * 512 + 400, base::BytesOf(uint32_t{0x0FFFFFFF}));

  CHECK(library.CheckDisk(&volume, {.scan_surface = true}, nullptr) == STATUS_UNSUCCESSFUL);
  CHECK(library.CheckDisk(&volume, {.fix = true}, nullptr) == STATUS_SUCCESS);
  CHECK(fmifs.calls == Calls{L"check FAT32 0001", L"check FAT32 1000"});
}

TEST_CASE_FIXTURE(Workshop, "progress and words are posted, and a receiver can stop the run") {
  struct Receiver : basement::CInform {
    int32_t Status(int32_t code, int32_t value, int32_t, int32_t, int32_t, int32_t,
                   const wchar_t* text) override {
      if (code == StorageMessage::kFmifsProgress) heard += std::to_wstring(value);
      if (code == StorageMessage::kTextLine) heard += text;
      return heard.ends_with(L"stop");
    }
    std::wstring heard;
  } receiver;
  const auto report = [](FmifsCommand command, auto argument) {
    const BOOL answer = FormatExCallback(command, 0, &argument);
    basement::CCommuncation::Instance().WaitForDelivery();
    return answer;
  };
  library.AddReceiver(&receiver);

  CHECK(report(FmifsCommand::kProgress, 42));
  CHECK(report(FmifsCommand::kOutput, FmifsOutput{1, " 42\r\n"}));
  CHECK(report(FmifsCommand::kOutput, FmifsOutput{1, "stop"}));
  CHECK_FALSE(report(FmifsCommand::kProgress, 43));
  library.RemoveReceiver(&receiver);

  CHECK(receiver.heard == L"42stop");
  CHECK(LastCode() == StorageError::kAborted);
}

TEST_CASE("the format library is loaded for as long as there is a storage object") {
  machine::Machine pc;
  pc.Equipment<machine::FormatLibrary>();
  int unloads = 0;
  const machine::Hook counting = machine::Intercept<decltype(LdrUnloadDll)>(
      L"ntdll.dll", "LdrUnloadDll",
      [&](auto original, HMODULE module) { return ++unloads, original(module); });
  auto& state = CStorageLib::CSMember::Instance();
  {
    const CStorageLib library;
    state.dynamic_disk_handler.reset();
    CHECK((state.fmifs.entry_points().chkdsk != nullptr));
    unloads = 0;
  }
  CHECK(unloads == 1);
  CHECK((state.fmifs.entry_points().chkdsk == nullptr));
}

TEST_CASE_FIXTURE(Workshop, "a volume gets a label and a letter") {
  machine::Volume& partition = pc.AddVolume({.format = Format::kNtfs, .letter = L'G'});
  CVolume& volume = VolumeOf(partition);

  CHECK(library.SetVolumeLabel(&volume, L"Holiday") == STATUS_SUCCESS);
  CHECK(partition.Label() == L"Holiday");
  CHECK(volume.label.str() == L"Holiday");
  partition.disk().write_protected = true;
  CHECK(library.SetVolumeLabel(&volume, L"Work") == STATUS_MEDIA_WRITE_PROTECTED);
  CHECK(LastError() == STATUS_MEDIA_WRITE_PROTECTED);
  partition.disk().write_protected = false;

  CHECK(library.AssignDriveLetter(&volume, L'1') == STATUS_INVALID_PARAMETER);
  CHECK(library.AssignDriveLetter(&volume, L'h') == STATUS_SUCCESS);
  CHECK(library.FindVolumeByLetter(L'H') == &volume);
  std::vector<wchar_t> free;
  library.FreeDriveLetters(&free);
  CHECK(std::wstring(free.begin(), free.end()).starts_with(L"ABDEFGI"));
  CHECK(library.FirstFreeDriveLetter() == L'D');

  volume.flags.Set(VolumeFlag::kDynamic);
  CHECK(library.AssignDriveLetter(&volume, L'K') == STATUS_UNSUCCESSFUL);
  CHECK(volume.drive_letter == L'H');
  volume.flags.Clear(VolumeFlag::kDynamic);
  volume.drive_letter = windows_system::SystemDriveLetter();
  CHECK(library.AssignDriveLetter(&volume, L'K') == STATUS_INVALID_PARAMETER);
  CHECK(partition.letter() == L'H');
}

TEST_CASE_FIXTURE(Workshop, "network drives are connected and disconnected") {
  auto& network = pc.Equipment<machine::NetworkConnections>();
  const std::wstring share = L"\\\\server\\files";
  network.shares[share] = L"ada:sesame";

  CHECK(library.MapNetworkDrive(L"", L"N:", L"ada", L"sesame") == STATUS_INVALID_PARAMETER);
  CHECK(library.MapNetworkDrive(share, L"N:", L"sesame", L"ada") == STATUS_WRONG_PASSWORD);
  CHECK(library.MapNetworkDrive(share, L"N:", L"ada", L"sesame") == STATUS_SUCCESS);
  CHECK(network.connections.at(L"N:") == share);
  CHECK(library.DisconnectNetworkDrive(L"N:") == STATUS_SUCCESS);
  CHECK(library.DisconnectNetworkDrive(L"N:") == STATUS_DEVICE_NOT_CONNECTED);
}

TEST_CASE_FIXTURE(Workshop, "without a handler there is nothing to be done about dynamic disks") {
  CDrive& drive = DriveOf(AddDisk({}));
  CVolume untouched;
  created = &untouched;

  CHECK_FALSE(library.HasDynamicDiskHandler());
  CHECK(library.InitializeDynamicDisk(&drive) == STATUS_UNSUCCESSFUL);
  CHECK(library.CreateSimpleVolume(&drive, kMiB, L'Q', &created) == STATUS_UNSUCCESSFUL);
  CHECK(library.ReactivateDisk(&drive) == STATUS_UNSUCCESSFUL);
  CHECK(LastCode() == StorageError::kNotAvailable);
  CHECK(created == &untouched);
}

}  // namespace
}  // namespace storage
