#include "sdk/storage/native/mount_requests.h"

#include <algorithm>
#include <cstddef>

#include "base/arithmetic.h"
#include "sdk/storage/native/mount_records.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"

namespace windows_system {
namespace {

constexpr wchar_t kMountManagerName[] = L"\\Device\\MountPointManager";

// 'x' stands for any character.
constexpr std::wstring_view kVolumeNameShape = L"Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";

constexpr size_t kFirstNameReplySize = 520;
constexpr size_t kLargestReplySize = 16 * base::kMiB;

// Sends a control whose reply, when it does not fit, tells how large it is.
NTSTATUS SendUntilItFits(HANDLE device, ULONG code, base::ByteSpan input, size_t first_size,
                         uint64_t (*size_needed)(base::ByteReader), base::Bytes* reply) {
  for (uint64_t size = first_size; size <= kLargestReplySize;) {
    reply->assign(static_cast<size_t>(size), 0);
    size_t returned = 0;
    const NTSTATUS status = SendDeviceControl(device, code, input, *reply, &returned);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
      reply->resize(returned);
      return status;
    }
    size += std::max(size, size_needed(base::ByteReader{*reply}));
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS Verdict(const base::ByteReader& reader) {
  return reader.ok() ? STATUS_SUCCESS : STATUS_DEVICE_PROTOCOL_ERROR;
}

}  // namespace

bool IsVolumeName(std::wstring_view name) {
  if (!name.starts_with(kNtPrefix) && !name.starts_with(kLongPathPrefix)) return false;
  name.remove_prefix(kNtPrefix.size());
  if (name.ends_with(L'\\')) name.remove_suffix(1);
  return std::ranges::equal(name, kVolumeNameShape, [](wchar_t actual, wchar_t expected) {
    return expected == L'x' || actual == expected;
  });
}

NTSTATUS OpenMountManager(base::UniqueHandle* manager) {
  return OpenNtPath(kMountManagerName, kReadWriteAccess, kShareReadWrite, kFileOptions, manager);
}

NTSTATUS QueryMountPoints(HANDLE manager, std::wstring_view device_name,
                          std::vector<MountPoint>* points) {
  points->clear();
  const auto request = PointRequest({}, device_name);
  if (!request) return STATUS_NAME_TOO_LONG;
  base::Bytes reply;
  RETURN_IF_FAILED(SendUntilItFits(
      manager, IOCTL_MOUNTMGR_QUERY_POINTS, *request, sizeof(MOUNTMGR_MOUNT_POINTS),
      [](base::ByteReader head) -> uint64_t { return head.Read<MOUNTMGR_MOUNT_POINTS>().Size; },
      &reply));

  base::ByteReader reader{reply};
  reader.Seek(offsetof(MOUNTMGR_MOUNT_POINTS, NumberOfMountPoints));
  for (auto left = reader.Read<ULONG>(); left > 0 && reader.ok(); --left) {
    const auto point = reader.Read<MOUNTMGR_MOUNT_POINT>();
    const base::ByteSpan id = reader.BytesAt(point.UniqueIdOffset, point.UniqueIdLength);
    points->push_back({reader.TextAt(point.SymbolicLinkNameOffset, point.SymbolicLinkNameLength),
                       reader.TextAt(point.DeviceNameOffset, point.DeviceNameLength),
                       {id.begin(), id.end()}});
  }
  if (!reader.ok()) points->clear();
  return Verdict(reader);
}

std::wstring FirstVolumeName(const std::vector<MountPoint>& points) {
  const auto point = std::ranges::find_if(points, IsVolumeName, &MountPoint::symbolic_name);
  if (point == points.end()) return {};
  return std::wstring{kLongPathPrefix} +
         point->symbolic_name.substr(kNtPrefix.size(), kVolumeNameShape.size());
}

NTSTATUS RequestDriveLetter(HANDLE manager, std::wstring_view device_name, wchar_t* letter) {
  *letter = 0;
  const auto request = TargetRequest(device_name);
  if (!request) return STATUS_NAME_TOO_LONG;
  MOUNTMGR_DRIVE_LETTER_INFORMATION reply{};
  RETURN_IF_FAILED(
      SendDeviceControl(manager, IOCTL_MOUNTMGR_NEXT_DRIVE_LETTER, *request, BufferOf(reply)));
  *letter = reply.CurrentDriveLetter;
  return STATUS_SUCCESS;
}

NTSTATUS QueryDeviceName(HANDLE volume, std::wstring* device_name) {
  device_name->clear();
  base::Bytes reply;
  RETURN_IF_FAILED(SendUntilItFits(
      volume, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, kFirstNameReplySize,
      [](base::ByteReader head) -> uint64_t { return head.Read<MOUNTDEV_NAME>().NameLength; },
      &reply));
  base::ByteReader reader{reply};
  *device_name = reader.ReadText(reader.Read<USHORT>());
  return device_name->empty() ? STATUS_DEVICE_PROTOCOL_ERROR : STATUS_SUCCESS;
}

NTSTATUS QueryDiskExtents(HANDLE volume, std::vector<DISK_EXTENT>* extents) {
  extents->clear();
  base::Bytes reply;
  RETURN_IF_FAILED(SendUntilItFits(
      volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {},
      sizeof(VOLUME_DISK_EXTENTS) + sizeof(DISK_EXTENT),
      [](base::ByteReader head) { return uint64_t{head.Read<DWORD>()} * sizeof(DISK_EXTENT); },
      &reply));

  base::ByteReader reader{reply};
  auto left = reader.Read<DWORD>();
  if (left > 0) reader.Seek(offsetof(VOLUME_DISK_EXTENTS, Extents));
  for (; left > 0 && reader.ok(); --left) extents->push_back(reader.Read<DISK_EXTENT>());
  if (!reader.ok()) extents->clear();
  return Verdict(reader);
}

}  // namespace windows_system
