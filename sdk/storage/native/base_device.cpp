/*
 * Opens a device or file by its NT path and reads, writes, locks and deletes it through native
 * calls. Create and Open share OpenPath, which converts the path, opens the handle, logs on to a
 * share when access is denied, and then queries the geometry. Read, Write and ReadSectorwise start
 * at the caller's position or else at position_, and move both on success. The geometry and the
 * sector-wise mode decide whether a failed read is repeated sector by sector. A logon that an open
 * needed lasts until Close, which resets the state but keeps path_.
 */
#include "sdk/storage/native/base_device.h"

#include <algorithm>
#include <limits>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/share_logon.h"
#include "sdk/storage/native/system_object.h"

namespace windows_system {
namespace {

using basement::CUString;
using storage::StorageError;
using storage::StorageMessage;

// The native calls give negative offsets meanings of their own, such as "append".
constexpr uint64_t kLastOffset = std::numeric_limits<int64_t>::max();

bool IsRemovableDevice(const FILE_FS_DEVICE_INFORMATION& device) {
  return device.DeviceType == FILE_DEVICE_CD_ROM ||
         device.Characteristics == FILE_REMOVABLE_MEDIA ||
         device.Characteristics == FILE_FLOPPY_DISKETTE;
}

}  // namespace

// Keeps the device's current sector-wise mode, whereas Open takes one from its caller. A null
// allocation_size leaves the default of OpenParameters in place.
NTSTATUS CBaseDevice::Create(const CUString& path, ACCESS_MASK access, ULONG attributes,
                             ULONG share, ULONG disposition, ULONG options,
                             const int64_t* allocation_size) {
  OpenParameters parameters{access, attributes, share, disposition, options};
  if (allocation_size != nullptr) parameters.allocation_size = *allocation_size;
  return OpenPath(Verb::kCreate, path, parameters, sectorwise_mode_);
}

NTSTATUS CBaseDevice::Open(const CUString& path, ACCESS_MASK access, ULONG share, ULONG options,
                           SectorwiseMode mode) {
  return OpenPath(Verb::kOpen, path,
                  {.desired_access = access, .share_access = share, .create_options = options},
                  mode);
}

// The path is a copy, since the caller may pass path_ itself.
NTSTATUS CBaseDevice::OpenPath(Verb verb, CUString path, const OpenParameters& parameters,
                               SectorwiseMode mode) {
  position_ = 0;
  // An open device is refused and keeps its handle, so Close has to come before a second open.
  if (IsOpen()) return STATUS_UNSUCCESSFUL;

  NTSTATUS status = ToNtPathString(path, &path_);
  if (NT_SUCCESS(status)) status = OpenWithLogOn(verb, path, parameters);
  // Any status but STATUS_SUCCESS fails the open, informational ones included. The trace comes
  // before path_ is cleared, since it shows the path.
  if (status != STATUS_SUCCESS) {
    const wchar_t* const call = verb == Verb::kCreate ? L"CreateFile" : L"OpenFile";
    basement::TraceLine(base::Format(L"%s %s status: %08lx", call, path_.c_str(), status),
                        basement::TraceLevel::kError);
    path_.Clear();
    return errors().SystemCall(status);
  }
  parameters_ = parameters;
  sectorwise_mode_ = mode;
  return QueryGeometry();
}

NTSTATUS CBaseDevice::OpenWithLogOn(Verb verb, const CUString& share_path,
                                    const OpenParameters& parameters) {
  NTSTATUS status = OpenHandle(verb, parameters);
  // A denied access alone leads to a logon and a second attempt; other failures are returned at
  // once. After a success the logon stays in place for the later calls on the handle.
  if (status == STATUS_ACCESS_DENIED) {
    status = ConnectShare(share_path);
    if (status == STATUS_SUCCESS) status = OpenHandle(verb, parameters);
  }
  if (status != STATUS_SUCCESS) EndImpersonation();
  return status;
}

NTSTATUS CBaseDevice::OpenHandle(Verb verb, const OpenParameters& parameters) {
  base::ObjectName name{path_};
  RETURN_IF_FAILED(name.status());
  LARGE_INTEGER size{.QuadPart = parameters.allocation_size};
  // The marker for no size must not reach NtCreateFile as a number, so a null pointer is passed
  // for it.
  const bool sized = size.QuadPart != OpenParameters::kNoAllocationSize;
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = verb == Verb::kCreate
                              ? NtCreateFile(&opened, parameters.desired_access, name.get(), &io,
                                             sized ? &size : nullptr, parameters.file_attributes,
                                             parameters.share_access, parameters.create_disposition,
                                             parameters.create_options, nullptr, 0)
                              : NtOpenFile(&opened, parameters.desired_access, name.get(), &io,
                                           parameters.share_access, parameters.create_options);
  RETURN_IF_FAILED(status);
  handle_.reset(opened);

  // The call can return a success code other than STATUS_SUCCESS, or leave a different one in the
  // status block. The handle is already owned by then, so the reset closes it instead of leaking
  // it.
  const NTSTATUS outcome = status != STATUS_SUCCESS ? status : io.Status;
  if (outcome != STATUS_SUCCESS) handle_.reset();
  return outcome;
}

NTSTATUS CBaseDevice::ConnectShare(const CUString& path) {
  // Ends an earlier logon first, so that Save records the thread's own identity and not that of
  // the old logon.
  EndImpersonation();
  if (path.IsEmpty()) return errors().InvalidParameter();
  // A host thread may act for a client of its own, and must go on doing so afterwards.
  if (!identity_.Save()) {
    errors().SystemCall(static_cast<NTSTATUS>(GetLastError()));
    return STATUS_ACCESS_DENIED;
  }
  const NTSTATUS status = LogOnToShare(path, source_file(), &logon_token_);
  if (status != STATUS_SUCCESS) EndImpersonation();
  return status;
}

void CBaseDevice::EndImpersonation() {
  // The thread gets its identity back before the token of the logon is released. This also runs
  // when no logon took place, as from Close.
  identity_.Restore();
  logon_token_.reset();
}

NTSTATUS CBaseDevice::Close() {
  // Unlocking needs the open handle, so it comes first. Its failure does not stop the close.
  if (locked_) Unlock();
  // release() gives up ownership, so the handle is closed once, by the call whose status is
  // returned.
  const NTSTATUS status = IsOpen() ? NtClose(handle_.release()) : STATUS_SUCCESS;
  EndImpersonation();
  parameters_ = {};
  geometry_ = {};
  position_ = 0;
  locked_ = false;
  sectorwise_mode_ = SectorwiseMode::kAskHost;
  return status;
}

NTSTATUS CBaseDevice::Delete() {
  constexpr OpenParameters kForDeleting{.desired_access = DELETE | SYNCHRONIZE,
                                        .share_access = FILE_SHARE_READ,
                                        .create_options = kFileOptions};
  // The open logs on, if that is what it takes to delete the file.
  NTSTATUS status = IsOpen() ? STATUS_SUCCESS : OpenWithLogOn(Verb::kOpen, path_, kForDeleting);
  if (status == STATUS_SUCCESS) {
    // The handle goes before the deletion, and locked_ with it, so that Close does not try to
    // unlock. The logon lasts until Close, so the deletion still runs under it.
    handle_.reset();
    locked_ = false;
    status = DeleteNtPath(path_);
  }
  Close();
  return status;
}

NTSTATUS CBaseDevice::ReadAt(uint64_t offset, base::MutableByteSpan buffer,
                             size_t* transferred) const {
  *transferred = 0;
  if (offset > kLastOffset) return STATUS_INVALID_PARAMETER;
  LARGE_INTEGER start{.QuadPart = static_cast<int64_t>(offset)};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtReadFile(handle(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                     buffer.size(), &start, nullptr);
  RETURN_IF_FAILED(AwaitCompletion(handle(), status, io));
  *transferred = io.Information;
  // Success with zero bytes counts as the end of the file, which also holds for an empty buffer.
  return *transferred == 0 ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

NTSTATUS CBaseDevice::Read(base::MutableByteSpan buffer, uint64_t* position) {
  const uint64_t start = position != nullptr ? *position : position_;
  size_t transferred = 0;
  const NTSTATUS status = ReadAt(start, buffer, &transferred);
  if (status == STATUS_SUCCESS) {
    // A short read is a success and moves the position by what arrived: 300 of 512 bytes from
    // 1,024 lead to 1,324.
    MoveTo(start + transferred, position);
    return STATUS_SUCCESS;
  }
  if (status != STATUS_END_OF_FILE) {
    TraceTransfer(L"ReadFile", status, start, buffer.size());
    // The range is tested first, so the host is not asked about a read that ReadSectorwise would
    // refuse. The end of the file does not lead here.
    if (CoversSectors(start, buffer.size()) && MayReadSectorwise()) {
      return errors().Check(ReadSectorwise(buffer, position));
    }
  }
  return errors().SystemCall(status);
}

NTSTATUS CBaseDevice::ReadSectorwise(base::MutableByteSpan buffer, uint64_t* position) {
  const uint64_t start = position != nullptr ? *position : position_;
  // Sectors that cannot be read stay zero in the caller's buffer. The method can still return
  // success then, and the host hears of them through kUnreadableSector.
  std::ranges::fill(buffer, 0);
  // This also refuses an unknown sector size of 0, which would otherwise size the sector buffer
  // and the steps of the loop.
  if (!CoversSectors(start, buffer.size())) return errors().SystemCall(STATUS_NONEXISTENT_SECTOR);
  if (buffer.empty()) return STATUS_UNSUCCESSFUL;

  // A device gives whole sectors only, and the last one need not fit into the caller's buffer.
  const base::Pages sector{geometry_.bytes_per_sector};
  if (!sector) return errors().OutOfMemory();
  // With sector.size() 512 and a buffer of 1,300 bytes, the loop reads at 0, 512 and 1,024 from
  // the start, and copies 512, 512 and 276 bytes.
  for (size_t done = 0; done < buffer.size(); done += sector.size()) {
    size_t transferred = 0;
    const NTSTATUS status = ReadAt(start + done, sector.bytes(), &transferred);
    if (status == STATUS_END_OF_FILE) return errors().SystemCall(status);
    // ReadAt leaves transferred at 0 when it fails, so the copy below adds nothing and the loop
    // goes on with the next sector.
    if (status != STATUS_SUCCESS) {
      basement::PostValue(StorageMessage::kUnreadableSector,
                          static_cast<int32_t>((start + done) / sector.size()), path_);
    }
    std::copy_n(sector.data(), std::min(transferred, buffer.size() - done), &buffer[done]);
  }
  MoveTo(start + buffer.size(), position);
  return STATUS_SUCCESS;
}

NTSTATUS CBaseDevice::Write(base::ByteSpan data, uint64_t* position) {
  const uint64_t start = position != nullptr ? *position : position_;
  LARGE_INTEGER offset{.QuadPart = static_cast<int64_t>(start)};
  IO_STATUS_BLOCK io{};
  NTSTATUS status = start > kLastOffset ? STATUS_INVALID_PARAMETER
                                        : NtWriteFile(handle(), nullptr, nullptr, nullptr, &io,
                                                      data.data(), data.size(), &offset, nullptr);
  status = AwaitCompletion(handle(), status, io);
  // A write that ends early counts as a full disk, so success means that all the data was written,
  // whereas Read accepts a short transfer. On failure the position stays where it was.
  if (status == STATUS_SUCCESS && io.Information < data.size()) status = STATUS_DISK_FULL;
  if (status != STATUS_SUCCESS) {
    TraceTransfer(L"WriteFile", status, start, data.size());
    return errors().SystemCall(status);
  }
  MoveTo(start + data.size(), position);
  return STATUS_SUCCESS;
}

// A piece of a sector at the end counts as the whole sector, which is what the device reads.
bool CBaseDevice::CoversSectors(uint64_t start, size_t length) const {
  // A sector size of 0 means that the geometry is unknown, and then no range is covered. With 100
  // sectors of 512 bytes, start 50,688 and length 100 end at 50,788, which rounds up to 100
  // sectors and passes; length 513 would need 101 and fails.
  return geometry_.bytes_per_sector != 0 && start <= kLastOffset &&
         base::DivideRoundingUp(start + length, geometry_.bytes_per_sector) <=
             geometry_.total_sectors;
}

bool CBaseDevice::MayReadSectorwise() {
  // A yes is kept as kAlways, so the question is not repeated. After a no the mode stays kAskHost,
  // and the next failed read asks again.
  if (sectorwise_mode_ == SectorwiseMode::kAskHost &&
      basement::CCommuncation::Instance().Ask(StorageMessage::kAskReadSectorwise, path_) != 0) {
    sectorwise_mode_ = SectorwiseMode::kAlways;
  }
  // The numbering of SectorwiseMode matters here: odd values permit the sector-wise read, even
  // ones do not.
  return static_cast<uint8_t>(sectorwise_mode_) % 2 != 0;
}

void CBaseDevice::MoveTo(uint64_t end, uint64_t* position) {
  // position_ follows even when the caller keeps a position of its own, so a later call without
  // one goes on from there.
  position_ = end;
  if (position != nullptr) *position = end;
}

void CBaseDevice::TraceTransfer(const wchar_t* call, NTSTATUS status, uint64_t start,
                                size_t length) const {
  basement::TraceLine(base::Format(L"%s %s status: %08lx position: %I64u size: %u", call,
                                   path_.c_str(), status, start, length),
                      basement::TraceLevel::kError);
}

NTSTATUS CBaseDevice::Lock(bool dismount) {
  if (locked_ || !IsOpen()) {
    return errors().Fail(STATUS_INVALID_PARAMETER, StorageError::kWrongLockState);
  }
  Flush();
  NTSTATUS status = SendFsControl(handle(), FSCTL_LOCK_VOLUME);
  locked_ = NT_SUCCESS(status);
  if (!dismount || !CNativeSystemObject{}.IsNT4OrLater()) {
    return locked_ ? STATUS_SUCCESS : errors().Fail(status, StorageError::kLockRefused);
  }

  status = SendFsControl(handle(), FSCTL_DISMOUNT_VOLUME);
  // A failed dismount gives up the lock as well. The result of Unlock is dropped, so the caller
  // gets the status of the dismount.
  if (!NT_SUCCESS(status)) Unlock();
  return errors().Check(status);
}

NTSTATUS CBaseDevice::Unlock() {
  if (!IsOpen()) return errors().Fail(STATUS_INVALID_PARAMETER, StorageError::kWrongLockState);
  Flush();
  // If this fails, locked_ stays true and Unlock can be tried again. On an open device without a
  // lock the method just flushes and succeeds.
  if (locked_) RETURN_IF_FAILED(errors().Check(SendFsControl(handle(), FSCTL_UNLOCK_VOLUME)));
  locked_ = false;
  return STATUS_SUCCESS;
}

// A handle that may not write cannot flush, and has no need to.
void CBaseDevice::Flush() {
  IO_STATUS_BLOCK io{};
  AwaitCompletion(handle(), NtFlushBuffersFile(handle(), &io), io);
}

NTSTATUS CBaseDevice::DeviceIoControl(ULONG code, base::ByteSpan input,
                                      base::MutableByteSpan output, size_t* returned) {
  return SendDeviceControl(handle(), code, input, output, returned);
}

NTSTATUS CBaseDevice::CopyOpenParameters(OpenParameters* destination) const {
  if (destination == nullptr) {
    return storage::ErrorsOf(storage::SourceFile::kBaseDevice)
        .Unsuccessful(StorageError::kNoDestination);
  }
  *destination = parameters_;
  return STATUS_SUCCESS;
}

// Counts what the caller may use, which a quota can make less than the free space of the volume.
// The result 0 can mean a full volume or a failed query. 1,000 units of 8 sectors of 512 bytes
// give 4,096,000.
uint64_t CBaseDevice::GetFreeBytes() const {
  FILE_FS_FULL_SIZE_INFORMATION size{};
  if (!NT_SUCCESS(QueryVolume(handle(), FileFsFullSizeInformation, BufferOf(size)))) return 0;
  return static_cast<uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) *
         size.SectorsPerAllocationUnit * size.BytesPerSector;
}

storage::SourceFile CBaseDevice::source_file() const {
  return kind_ == Kind::kDevice ? storage::SourceFile::kNativeDevice
                                : storage::SourceFile::kNativeFileSystem;
}

// Combines three queries. Either of the first two may fail and leave its fields as they were; a
// failure of the last one is returned.
NTSTATUS CBaseDevice::QueryDeviceGeometry() {
  FILE_FS_SIZE_INFORMATION size{};
  size_t returned = 0;
  if (NT_SUCCESS(QueryVolume(handle(), FileFsSizeInformation, BufferOf(size), &returned)) &&
      returned >= sizeof size) {
    geometry_.bytes_per_sector = size.BytesPerSector;
    geometry_.sectors_per_cluster = size.SectorsPerAllocationUnit;
    geometry_.total_clusters = size.TotalAllocationUnits.QuadPart;
    geometry_.total_sectors = geometry_.total_clusters * geometry_.sectors_per_cluster;
  }

  DISK_GEOMETRY disk{};
  if (NT_SUCCESS(DeviceIoControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, BufferOf(disk)))) {
    geometry_.tracks_per_cylinder = disk.TracksPerCylinder;
    geometry_.sectors_per_track = disk.SectorsPerTrack;
    geometry_.bytes_per_sector = disk.BytesPerSector;
    // Steps in when the first query gave no count: 1,024 cylinders of 255 tracks with 63 sectors
    // make 16,450,560 sectors.
    if (geometry_.total_sectors == 0) {
      geometry_.total_sectors = static_cast<uint64_t>(disk.Cylinders.QuadPart) *
                                disk.TracksPerCylinder * disk.SectorsPerTrack;
    }
  }

  FILE_FS_DEVICE_INFORMATION device{};
  RETURN_IF_FAILED(QueryVolume(handle(), FileFsDeviceInformation, BufferOf(device)));
  geometry_.removable = IsRemovableDevice(device);
  return STATUS_SUCCESS;
}

}  // namespace windows_system
