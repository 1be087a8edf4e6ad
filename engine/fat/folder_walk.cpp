#include "engine/fat/folder_walk.h"

#include "base/arithmetic.h"
#include "base/pages.h"
#include "engine/containers/bitmap.h"
#include "engine/result.h"

namespace engine {
namespace {

// Notes which clusters the chains have taken, one bit for each cluster of the volume: 8 MiB for
// the 64 Mi clusters of a large FAT32 volume, and one walk over the folders whatever its size.
class ClusterClaims {
 public:
  explicit ClusterClaims(CFatVolume& volume)
      : volume_(volume),
        bytes_(base::DivideRoundingUp(volume.geometry().cluster_count, kBitsPerByte)),
        claimed_(BitmapInit(bytes_.data(), volume.geometry().cluster_count)) {}

  NTSTATUS status() const { return bytes_.status(); }

  NTSTATUS ClaimChain(uint32_t first, uint64_t* clusters = nullptr) {
    uint64_t count = 0;
    RETURN_UNLESS_SUCCESS(volume_.FollowChain(first, [&](uint32_t cluster) {
      ++count;
      return Claim(cluster);
    }));
    if (clusters) *clusters = count;
    return STATUS_SUCCESS;
  }

  // A file's chain has to hold its size: the clusters that a cut chain leaves out may be taken by
  // a folder, and a wipe of that folder's entries would write into the file.
  NTSTATUS ClaimEntry(const DirectoryEntry& entry) {
    const uint32_t first = entry.FirstCluster(volume_.geometry().type);
    uint64_t clusters = 0;
    if (first != 0) RETURN_UNLESS_SUCCESS(ClaimChain(first, &clusters));
    const bool holds_size =
        entry.IsFolder() || entry.size <= clusters * volume_.geometry().cluster_size();
    return holds_size ? STATUS_SUCCESS : STATUS_DISK_CORRUPT_ERROR;
  }

 private:
  NTSTATUS Claim(uint32_t cluster) {
    const uint32_t bit = cluster - kFirstDataCluster;
    if (BitmapIsSet(claimed_, bit)) return STATUS_DISK_CORRUPT_ERROR;
    BitmapSetRange(claimed_, bit, 1);
    return STATUS_SUCCESS;
  }

  CFatVolume& volume_;
  base::Pages bytes_;
  BitmapView claimed_;
};

}  // namespace

NTSTATUS ForEachFatFolder(CFatVolume& volume, const FolderVisitor& visit) {
  std::unique_ptr<CFsObject> object;
  RETURN_UNLESS_SUCCESS(volume.MakeRootObject(&object));
  std::vector<uint32_t> waiting;
  // Folders that lead back to each other would take up more clusters than there are.
  for (int64_t left = volume.geometry().cluster_count;;) {
    left -= object->GetTotalClusters().value_or(0);
    if (left < std::ssize(waiting)) return STATUS_DISK_CORRUPT_ERROR;
    FatFolder folder;
    RETURN_UNLESS_SUCCESS(volume.LoadFolder(*object, &folder));
    RETURN_UNLESS_SUCCESS(visit(folder));

    // A folder whose entry looks like garbage is still one, as long as its clusters begin with the
    // dot entries; if they do not, loading it fails.
    for (const NamedEntry& live : ListLiveEntries(folder.entries())) {
      if (live.entry.IsFolder()) waiting.push_back(live.entry.FirstCluster(volume.geometry().type));
    }
    if (waiting.empty()) return STATUS_SUCCESS;
    object = std::make_unique<CFsObject>();
    RETURN_UNLESS_SUCCESS(volume.AddChain(waiting.back(), *object));
    waiting.pop_back();
  }
}

NTSTATUS CheckFatChains(CFatVolume& volume, const std::function<bool()>& go_on) {
  const FatGeometry& geometry = volume.geometry();
  if (geometry.type == FatType::kUnknown) return STATUS_INVALID_PARAMETER;
  ClusterClaims claims{volume};
  RETURN_UNLESS_SUCCESS(claims.status());
  if (geometry.type == FatType::kFat32) {
    RETURN_UNLESS_SUCCESS(claims.ClaimChain(geometry.root_cluster));
  }
  return ForEachFatFolder(volume, [&](const FatFolder& folder) {
    for (const NamedEntry& live : ListLiveEntries(folder.entries())) {
      RETURN_UNLESS_SUCCESS(claims.ClaimEntry(live.entry));
    }
    return go_on() ? STATUS_SUCCESS : STATUS_CANCELLED;
  });
}

}  // namespace engine
