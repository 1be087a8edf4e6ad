// The ids under which the storage library traces its operations, objects and errors.
#pragma once

#include <cstdint>
#include <span>

namespace storage::trace {

// The numbers are written out, so inserting a name does not shift the others. The fixed int32_t
// type can also hold a number that has no name. A new id needs a row in the table behind
// Vocabulary, or TextOf gives an empty text for it.
enum Id : int32_t {
  // Errors
  kCannotAssignDriveLetter = 5501,
  kCannotLogOffDevice = 5502,
  kCannotUpdateProperties = 5503,
  kCannotLockDevice = 5504,
  kCannotSetBootable = 5505,
  kCannotReadSector = 5506,
  kCannotDeleteFile = 5507,
  kCannotChangeRegistryValue = 5508,
  kLogOnFailed = 5509,
  kNoRecordForShare = 5510,
  kCannotUnloadHive = 5511,

  // Operations
  kCreatePartition = 105001,
  kDeletePartition = 105002,
  kCreateSimpleVolume = 105003,
  kCreateStripedVolume = 105004,
  kCreateMirroredVolume = 105005,
  kCreateSpannedVolume = 105006,
  kCreateRaid5Volume = 105007,
  kDeleteVolume = 105008,
  kClearDrive = 105009,
  kInitializeBasicDisk = 105010,
  kInitializeGptDisk = 105011,
  kInitializeDynamicDisk = 105012,
  kImportDynamicDisks = 105013,
  kAssignDriveLetter = 105014,
  kGrowPartition = 105015,
  kGrowVolume = 105016,
  kCheckDisk = 105017,
  kFormat = 105018,
  kFillDiskSectors = 105019,
  kSetPartitionActive = 105020,
  kMapNetworkDrive = 105021,
  kDisconnectNetworkDrive = 105022,
  kInitializeStorage = 105023,
  kSetVolumeLabel = 105024,
  kAddMirror = 105025,
  kRemoveMirror = 105026,
  kSplitMirror = 105027,
  // The numbers 105028 to 105030 are not assigned, nor are 105033 to 105047 before kDrive.
  kChangeComputerSid = 105031,
  kChangeComputerName = 105032,

  // Objects, their properties, and parameters
  kDrive = 105048,
  // CDrive::Publish uses it twice, for the kind as text and as a number.
  kType = 105049,
  kCdDvdDrive = 105050,
  kFloppyDrive = 105051,
  kDiskDrive = 105052,
  kModel = 105053,
  kNumber = 105054,
  kSignature = 105055,
  kCapacity = 105056,
  kPath = 105057,
  kBus = 105058,
  kLun = 105059,
  kPort = 105060,
  kRegion = 105061,
  kDiskNumber = 105062,
  // For a volume it carries the text of the kind as well as the flag bits.
  kFlags = 105063,
  kStart = 105064,
  kSize = 105065,
  kVolume = 105066,
  kPartition = 105067,
  kStripedVolume = 105068,
  kMirroredVolume = 105069,
  kSpannedVolume = 105070,
  kRaid5Volume = 105071,
  kSimpleVolume = 105072,
  kDriveLetter = 105073,
  kFileSystem = 105074,
  kName = 105075,
  kLabel = 105076,
  kUsedBytes = 105077,
  // The serial number of a volume; that of a drive goes under kSerialNumber.
  kSerial = 105078,
  kDeviceType = 105079,
  // Has the same text as kFileSystem, so the number alone tells them apart.
  kFormatFileSystem = 105080,
  kValueToFill = 105081,
  kCreateSuperfloppy = 105082,
  kBytesToGrow = 105083,
  kRemoteName = 105084,
  kLocalName = 105085,
  kRegistryInformationPath = 105086,
  kComputerName = 105087,
  kProductRevision = 105088,
  kSerialNumber = 105089,
};

// Does not own its text, which has to outlive it, as the literals in the table do.
struct Word {
  Id id;
  const wchar_t* text;
};

// Every id with the text that logs and reports show for it.
std::span<const Word> Vocabulary();

const wchar_t* TextOf(Id id);

}  // namespace storage::trace
