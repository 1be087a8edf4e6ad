#include "sdk/storage/native/mount_records.h"

#include <limits>

namespace windows_system {
namespace {

USHORT LengthOf(std::wstring_view name) { return static_cast<USHORT>(name.size() * sizeof(WCHAR)); }

// The head with the names behind it. Offsets and lengths have 16 bits.
template <base::Plain Head>
std::optional<base::Bytes> Assemble(const Head& head, std::wstring_view first,
                                    std::wstring_view second = {}) {
  base::Bytes record;
  base::Append(record, base::BytesOf(head));
  for (const std::wstring_view name : {first, second}) {
    base::Append(record, base::AsBytes(name.data(), name.size() * sizeof(WCHAR)));
  }
  if (record.size() > std::numeric_limits<USHORT>::max()) return std::nullopt;
  return record;
}

}  // namespace

std::optional<base::Bytes> PointRequest(std::wstring_view symbolic_name,
                                        std::wstring_view device_name) {
  MOUNTMGR_MOUNT_POINT head{};
  head.SymbolicLinkNameLength = LengthOf(symbolic_name);
  head.DeviceNameLength = LengthOf(device_name);
  if (!symbolic_name.empty()) head.SymbolicLinkNameOffset = sizeof head;
  if (!device_name.empty()) head.DeviceNameOffset = sizeof head + head.SymbolicLinkNameLength;
  return Assemble(head, symbolic_name, device_name);
}

std::optional<base::Bytes> TargetRequest(std::wstring_view device_name) {
  return Assemble(LengthOf(device_name), device_name);
}

std::optional<base::Bytes> LinkRequest(std::wstring_view link, std::wstring_view target) {
  static_assert(sizeof(MOUNTMGR_CREATE_POINT_INPUT) == sizeof(MOUNTMGR_VOLUME_MOUNT_POINT));
  constexpr USHORT kHeadSize = sizeof(MOUNTMGR_CREATE_POINT_INPUT);
  const MOUNTMGR_CREATE_POINT_INPUT head{
      kHeadSize, LengthOf(link), static_cast<USHORT>(kHeadSize + LengthOf(link)), LengthOf(target)};
  return Assemble(head, link, target);
}

}  // namespace windows_system
