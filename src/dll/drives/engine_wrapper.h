// One drive, region or volume of the drive list, as the host names it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sdk/storage/model/volume.h"
#include "src/dll/drives/ifs_callback.h"

namespace NMiltravane {

class CCallback {
 public:
  virtual ~CCallback() = default;
  virtual int32_t GoOn() { return 1; }
  virtual int32_t IsCancelled() { return 0; }
};

}  // namespace NMiltravane

class CURMCallback : public CIFSCallback, public NMiltravane::CCallback {};

enum class RegionType {
  kNone = 0,
  kPartition = 1,
  kExtended = 2,
  kLogical = 3,
  kDynamicExtent = 4,
  kUnallocated = 5,
  kUnallocatedInExtended = 6,
  kDynamicArea = 7,
  kReserved = 8,
  kOther = 9,
};

RegionType MapRegionType(storage::RegionFlags flags);

enum class DriveStatus { kUnknown = 0, kNoMedia = 1, kFailed = 4, kOffline = 5, kOnline = 6 };

// Old drivers give a serial number as hexadecimal digits, with each two characters swapped. Any
// other text is the serial number itself. The result is trimmed.
std::wstring HexTextToString(std::wstring_view text);

// It points into the storage model, so it must not be used after a refresh. The constructors that
// select throw as GetDriveList does.
class CTBEngineWrapper : public CURMCallback {
 public:
  // What was asked for is not selected.
  struct XBase : std::logic_error {
    using logic_error::logic_error;
  };
  struct XNoPartition : XBase {
    XNoPartition() : XBase("no volume is selected") {}
  };

  enum class Selection { kDrive = 0, kRegion = 1, kVolume = 2, kNothing = 3 };
  enum class By { kId, kPosition };
  static constexpr int32_t kNoId = -1;

  CTBEngineWrapper() = default;
  CTBEngineWrapper(uint32_t value, By meaning);
  // Selects as far as it gets: the drive, its region, and that region's own volume.
  CTBEngineWrapper(uint32_t drive_id, int32_t region_index);
  // The same on the drive that another wrapper has selected.
  CTBEngineWrapper(const CTBEngineWrapper& parent, int32_t region_index);

  Selection selection() const { return selection_; }
  bool IsValid() const { return drive_ != nullptr; }
  bool HasRegion() const { return region_ != nullptr; }
  bool HasVolume() const { return volume_ != nullptr; }

  // The id of a drive; a running number for a region or a volume.
  int32_t GetId() const;

  const storage::CDrive& drive() const;
  const storage::CRegion& region() const;
  const storage::CVolume& volume() const;

  DriveStatus GetDriveStatus() const;
  // Brings the disk online as an empty basic disk: its partitions are lost. Refreshes the model.
  bool SetOnline();

  std::wstring GetSerialNumber() const { return HexTextToString(drive().serial_number); }
  RegionType GetRegionType() const;
  bool HasPagingFile() const;

  // Checks and repairs the volume, and reports to IfsCallback. False without a volume.
  bool CheckDisk();

 private:
  Selection selection_ = Selection::kNothing;
  storage::CRegion* region_ = nullptr;
  storage::CVolume* volume_ = nullptr;
  storage::CDrive* drive_ = nullptr;
  int32_t running_number_ = kNoId;
};
