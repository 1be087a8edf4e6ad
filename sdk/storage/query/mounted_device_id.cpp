/*
 * Builds a volume's binary id, turns it into hex and keeps it among the volume's names, paired
 * with the serial number. The drive's kind chooses the source: signature and start on a basic MBR
 * disk, otherwise the GUID within the volume's path. An empty id stands for none and leaves the
 * names untouched.
 */
#include "sdk/storage/query/mounted_device_id.h"

#include <algorithm>

#include "base/bytes.h"
#include "sdk/foundation/guid.h"

namespace storage {
namespace {

constexpr std::wstring_view kGuidPathPrefix = L"\\\\?\\Volume{";
constexpr std::string_view kGuidIdPrefix = "DMIO:ID:";

base::Bytes PartitionId(const PartitionKey& key) {
  base::Bytes id;
  // One zero without the other gives no id; with both zero the id is still built.
  if ((key.start == 0) != (key.signature == 0)) return id;
  base::Append(id, base::BytesOf(key.signature));
  base::Append(id, base::BytesOf(key.start));
  return id;
}

base::Bytes GuidId(std::wstring_view guid_path) {
  if (!guid_path.starts_with(kGuidPathPrefix)) return {};
  const std::wstring_view rest = guid_path.substr(kGuidPathPrefix.size());
  GUID guid{};
  const bool failed = basement::CGuidGen::FromString(rest.substr(0, rest.find(L'}')), &guid);
  if (failed) return {};

  base::Bytes id(kGuidIdPrefix.begin(), kGuidIdPrefix.end());
  base::Append(id, base::BytesOf(guid));
  return id;
}

base::Bytes IdOf(const CVolume& volume) {
  const DriveKind kind = volume.GetDriveKind();
  if (kind == DriveKind::kBasicMbr) return PartitionId(volume.GetPartitionKey());
  const bool has_guid =
      kind == DriveKind::kBasicGpt || kind == DriveKind::kDynamic ||
      (kind == DriveKind::kUninitialized && volume.flags.Has(VolumeFlag::kDynamic));
  return has_guid ? GuidId(volume.guid_path) : base::Bytes{};
}

}  // namespace

void BuildMountedDeviceId(CVolume& volume) {
  const base::Bytes id = IdOf(volume);
  if (id.empty()) return;
  basement::CUString text;
  const FileFunctions::CNamePair pair(volume.serial_number,
                                      text.AssignHex(id.data(), id.size()).view());
  if (!pair.IsValid()) return;

  // The pair with the same value goes first, so a repeated call replaces it, with the current
  // serial number, instead of adding a second.
  const auto old = std::ranges::find(volume.names, pair.value, &FileFunctions::CNamePair::value);
  if (old != volume.names.end()) volume.names.erase(old);
  volume.names.push_back(pair);
}

}  // namespace storage
