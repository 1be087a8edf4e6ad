#include "src/dll/drives/engine_wrapper.h"

#include <algorithm>
#include <atomic>

#include "base/text.h"
#include "src/dll/drives/drive_list.h"
#include "src/dll/system/debug_output.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/registry.h"

namespace {

constexpr wchar_t kMemoryKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

std::atomic<int32_t> next_running_number = 0;

uint32_t DriveId(const storage::CDrive* drive) {
  return drive->disk_number << 24 | uint32_t{static_cast<uint8_t>(drive->kind)} << 16;
}

storage::CDrive* DriveAt(uint32_t position) {
  const storage::DriveSelection drives = GetDriveList();
  return position < drives.size() ? drives[position] : nullptr;
}

// An id holds only the low byte of the number. One that two drives share must not reach either.
storage::CDrive* DriveWithId(uint32_t id) {
  const storage::DriveSelection drives = GetDriveList();
  if (std::ranges::count(drives, id, DriveId) != 1) return nullptr;
  return *std::ranges::find(drives, id, DriveId);
}

std::wstring_view Trimmed(std::wstring_view text) {
  constexpr std::wstring_view kWhiteSpace = L" \t\n\v\f\r";
  text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
  return text.substr(0, text.find_last_not_of(kWhiteSpace) + 1);
}

}  // namespace

RegionType MapRegionType(storage::RegionFlags flags) {
  using Flag = storage::RegionFlag;
  static constexpr std::pair<storage::RegionFlags, RegionType> kTypes[] = {
      {Flag::kPartition, RegionType::kPartition},
      {Flag::kExtended, RegionType::kExtended},
      {Flag::kPartition | Flag::kInExtended, RegionType::kLogical},
      {Flag::kDynamicExtent, RegionType::kDynamicExtent},
      {Flag::kUnallocated, RegionType::kUnallocated},
      {Flag::kUnallocated | Flag::kInExtended, RegionType::kUnallocatedInExtended},
      {Flag::kDynamicArea, RegionType::kDynamicArea},
      {Flag::kReserved, RegionType::kReserved},
  };
  for (const auto& [exact_flags, type] : kTypes) {
    if (flags == exact_flags) return type;
  }
  return RegionType::kOther;
}

std::wstring HexTextToString(std::wstring_view text) {
  text = Trimmed(text);
  if (text.find_first_not_of(L"0123456789abcdefABCDEF") != text.npos) return std::wstring{text};

  std::wstring decoded;
  for (; text.size() >= 2; text.remove_prefix(2)) {
    decoded += static_cast<wchar_t>(std::stoi(std::wstring{text.substr(0, 2)}, nullptr, 16));
  }
  for (size_t i = 1; i < decoded.size(); i += 2) std::swap(decoded[i - 1], decoded[i]);
  return std::wstring{Trimmed(std::wstring_view{decoded}.substr(0, decoded.find(L'\0')))};
}

CTBEngineWrapper::CTBEngineWrapper(uint32_t value, By meaning)
    : selection_(Selection::kDrive),
      drive_(meaning == By::kPosition ? DriveAt(value) : DriveWithId(value)) {}

CTBEngineWrapper::CTBEngineWrapper(uint32_t drive_id, int32_t region_index)
    : CTBEngineWrapper(CTBEngineWrapper{drive_id, By::kId}, region_index) {}

CTBEngineWrapper::CTBEngineWrapper(const CTBEngineWrapper& parent, int32_t region_index)
    : selection_(Selection::kDrive), drive_(parent.drive_) {
  if (!IsValid() || region_index < 0 || region_index >= std::ssize(drive_->regions)) return;
  region_ = drive_->regions[region_index].get();
  volume_ = region_->GetVolume();
  selection_ = HasVolume() ? Selection::kVolume : Selection::kRegion;
  running_number_ = next_running_number++;
}

int32_t CTBEngineWrapper::GetId() const {
  return IsValid() && !HasRegion() ? static_cast<int32_t>(DriveId(drive_)) : running_number_;
}

const storage::CDrive& CTBEngineWrapper::drive() const {
  if (!IsValid()) throw XBase("no drive is selected");
  return *drive_;
}

const storage::CRegion& CTBEngineWrapper::region() const {
  if (!HasRegion()) throw XBase("no region is selected");
  return *region_;
}

const storage::CVolume& CTBEngineWrapper::volume() const {
  if (!HasVolume()) throw XNoPartition();
  return *volume_;
}

DriveStatus CTBEngineWrapper::GetDriveStatus() const {
  using enum storage::DriveFlag;
  const storage::DriveFlags state = drive().flags & (kOnline | kOffline | kNoMedia | kFailed);
  if (state == kOnline) return DriveStatus::kOnline;
  if (state == kOffline) return DriveStatus::kOffline;
  if (state == kNoMedia) return DriveStatus::kNoMedia;
  return state == kFailed ? DriveStatus::kFailed : DriveStatus::kUnknown;
}

bool CTBEngineWrapper::SetOnline() {
  return RequireStorage().InitializeBasicDisk(drive_) == STATUS_SUCCESS;
}

RegionType CTBEngineWrapper::GetRegionType() const {
  return HasRegion() ? MapRegionType(region_->flags) : RegionType::kNone;
}

bool CTBEngineWrapper::HasPagingFile() const {
  const wchar_t* const name =
      GetOsMajorVersion() >= kVistaMajorVersion ? L"ExistingPageFiles" : L"PagingFiles";
  const std::optional<RegistryValue> files = RegReadValue(HKEY_LOCAL_MACHINE, kMemoryKey, name);
  if (!files) return false;

  // Windows writes the letter in either case.
  const std::wstring root = base::ToUpper(std::wstring{volume().drive_letter, L':', L'\\'});
  for (const std::wstring& file : files->Strings()) {
    if (file.size() < root.size()) break;
    if (base::ToUpper(file).find(root) != std::wstring::npos) return true;
  }
  return false;
}

bool CTBEngineWrapper::CheckDisk() {
  const NTSTATUS status =
      RequireStorage().CheckDisk(volume_, {.fix = true, .verbose = true}, IfsCallback);
  DebugPrint(L"CheckDisk ausgeführt! Status - %x\n", status);
  return status == STATUS_SUCCESS;
}
