#include "engine/free_space/fat_listing.h"

#include <string>

#include "base/handle.h"
#include "engine/fat/fat_volume.h"
#include "engine/fat/folder_walk.h"
#include "engine/io/open.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/paths.h"
#include "engine/result.h"

namespace engine {

NTSTATUS CheckListing(std::wstring_view volume_path, const std::function<bool()>& go_on) {
  // Asked through the root, so that a volume of another kind is not opened at all.
  const std::wstring_view volume_name = WithoutTrailingBackslash(volume_path);
  base::UniqueHandle root;
  RETURN_UNLESS_SUCCESS(OpenFileOrDirectory(&root, std::wstring{volume_name} + L'\\'));
  FileSystemInfo file_system;
  RETURN_UNLESS_SUCCESS(GetFileSystemInfo(root.get(), &file_system));
  root.reset();
  if (!IsFat(file_system)) return STATUS_SUCCESS;

  base::UniqueHandle volume;
  RETURN_UNLESS_SUCCESS(OpenVolume(&volume, volume_name));

  // The folders and the table are read from the volume, so what the system holds back of them has
  // to be there first.
  RETURN_UNLESS_SUCCESS(FlushVolume(volume.get()));
  uint32_t sectors_per_cluster = 0;
  uint32_t sector_size = 0;
  RETURN_UNLESS_SUCCESS(GetSectorGeometry(volume.get(), &sectors_per_cluster, &sector_size));
  CFatVolume fat{volume.get(), sector_size, sectors_per_cluster};
  RETURN_UNLESS_SUCCESS(fat.mount_status());
  return CheckFatChains(fat, go_on);
}

}  // namespace engine
