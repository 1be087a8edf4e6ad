/*
 * Turns the numeric trace ids into words, from one constant table. TextOf looks up a single id and
 * Vocabulary hands out the whole table, so both give the same text. The table consists of literals
 * set at compile time and does not change, so either function can be called from any thread and
 * during static initialization. The enum and the table are separate lists, and a new id needs an
 * entry in both.
 */
#include "sdk/storage/model/vocabulary.h"

#include <algorithm>

namespace storage::trace {
namespace {

// Holds one row for each enumerator of Id. The order of the rows does not matter to TextOf, which
// searches by id; if an id had two rows, the first would win. Texts may repeat: kFileSystem and
// kFormatFileSystem both read "filesystem", so a text cannot always be traced back to its id.
constexpr Word kWords[] = {
    {kCannotAssignDriveLetter, L"cant assign drive-letter"},
    {kCannotLogOffDevice, L"cant log off device from mount mgr"},
    {kCannotUpdateProperties, L"cant update the properties of the device"},
    {kCannotLockDevice, L"cant lock device"},
    {kCannotSetBootable, L"cant set bootable"},
    {kCannotReadSector, L"cant read from sector"},
    {kCannotDeleteFile, L"cant delete file"},
    {kCannotChangeRegistryValue, L"cant change the registry key value"},
    {kLogOnFailed, L"user log in failed"},
    {kNoRecordForShare, L"cant detect record for share"},
    {kCannotUnloadHive, L"cant save and unload registry hive"},
    {kCreatePartition, L"create partition"},
    {kDeletePartition, L"delete partition"},
    {kCreateSimpleVolume, L"create simple volume"},
    {kCreateStripedVolume, L"create striped volume"},
    {kCreateMirroredVolume, L"create mirrored volume"},
    {kCreateSpannedVolume, L"create spanned volume"},
    {kCreateRaid5Volume, L"create raid5 volume"},
    {kDeleteVolume, L"delete volume"},
    {kClearDrive, L"clear drive"},
    {kInitializeBasicDisk, L"initialize basic disk"},
    {kInitializeGptDisk, L"initialize gpt disk"},
    {kInitializeDynamicDisk, L"initialize dynamic disk"},
    {kImportDynamicDisks, L"import dynamic disks"},
    {kAssignDriveLetter, L"assign driveletter"},
    {kGrowPartition, L"grow partition"},
    {kGrowVolume, L"grow volume"},
    {kCheckDisk, L"chkdsk"},
    {kFormat, L"format"},
    {kFillDiskSectors, L"fill disk sectors"},
    {kSetPartitionActive, L"set partition active"},
    {kMapNetworkDrive, L"map network drive"},
    {kDisconnectNetworkDrive, L"disconnect network drive"},
    {kInitializeStorage, L"initialize storage"},
    {kSetVolumeLabel, L"set volume label"},
    {kAddMirror, L"add mirror"},
    {kRemoveMirror, L"remove mirror"},
    {kSplitMirror, L"split mirror"},
    {kChangeComputerSid, L"change computer sid"},
    {kChangeComputerName, L"change computer name"},
    {kDrive, L"drive"},
    {kType, L"type"},
    {kCdDvdDrive, L"cd/dvd drive"},
    {kFloppyDrive, L"floppy drive"},
    {kDiskDrive, L"disk drive"},
    {kModel, L"model"},
    {kNumber, L"number"},
    {kSignature, L"signature"},
    {kCapacity, L"capacity"},
    {kPath, L"path"},
    {kBus, L"bus"},
    {kLun, L"lun"},
    {kPort, L"port"},
    {kRegion, L"region"},
    {kDiskNumber, L"disk_number"},
    {kFlags, L"flags"},
    {kStart, L"start"},
    {kSize, L"size"},
    {kVolume, L"volume"},
    {kPartition, L"partition"},
    {kStripedVolume, L"striped volume"},
    {kMirroredVolume, L"mirrored volume"},
    {kSpannedVolume, L"spanned volume"},
    {kRaid5Volume, L"raid5 volume"},
    {kSimpleVolume, L"simple volume"},
    {kDriveLetter, L"driveletter"},
    {kFileSystem, L"filesystem"},
    {kName, L"name"},
    {kLabel, L"label"},
    {kUsedBytes, L"used_bytes"},
    {kSerial, L"serial"},
    {kDeviceType, L"device_type"},
    {kFormatFileSystem, L"filesystem"},
    {kValueToFill, L"value_to_fill"},
    {kCreateSuperfloppy, L"create_superfloppy"},
    {kBytesToGrow, L"bytes_to_grow"},
    {kRemoteName, L"remote_name"},
    {kLocalName, L"local_name"},
    {kRegistryInformationPath, L"registry_information_path"},
    {kComputerName, L"computer_name"},
    {kProductRevision, L"product_revision"},
    {kSerialNumber, L"serial_number"},
};

}  // namespace

// The span refers to the static table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const Word> Vocabulary() { return kWords; }

// Searches row by row: kCheckDisk gives "chkdsk". An id without a row, such as 105028 cast to Id,
// gives an empty text and not null, so the result can be used unchecked.
const wchar_t* TextOf(Id id) {
  const Word* word = std::ranges::find(kWords, id, &Word::id);
  return word == std::end(kWords) ? L"" : word->text;
}

}  // namespace storage::trace
