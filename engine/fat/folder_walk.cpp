#include "engine/fat/folder_walk.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "engine/containers/bitmap.h"
#include "engine/result.h"

namespace engine {
namespace {

// Notes which clusters of one window have been met. A volume with more clusters than a window is
// checked once for each, so that memory does not grow with it.
class ClusterClaims {
 public:
  static constexpr uint32_t kWindowSize = base::kMiB * kBitsPerByte;

  ClusterClaims(CFatVolume& volume, uint32_t window_start)
      : volume_(volume), window_start_(window_start), left_(volume.geometry().cluster_count) {
    const uint32_t bit_count = std::min(kWindowSize, left_ - window_start);
    bytes_.resize(base::DivideRoundingUp(bit_count, kBitsPerByte));
    claimed_ = BitmapInit(bytes_.data(), bit_count);
  }

  NTSTATUS ClaimChain(uint32_t first) {
    return volume_.FollowChain(first, [this](uint32_t cluster) { return Claim(cluster); });
  }

 private:
  NTSTATUS Claim(uint32_t cluster) {
    // A cluster outside the window comes out beyond the end of the map.
    const uint32_t bit = cluster - kFirstDataCluster - window_start_;
    if (left_-- == 0 || BitmapIsSet(claimed_, bit)) return STATUS_DISK_CORRUPT_ERROR;
    BitmapSetRange(claimed_, bit, 1);
    return STATUS_SUCCESS;
  }

  CFatVolume& volume_;
  uint32_t window_start_;
  uint32_t left_;
  base::Bytes bytes_;
  BitmapView claimed_;
};

NTSTATUS CheckWindow(CFatVolume& volume, uint32_t start, const std::function<bool()>& go_on) {
  const FatGeometry& geometry = volume.geometry();
  ClusterClaims claims{volume, start};
  if (geometry.type == FatType::kFat32) {
    RETURN_UNLESS_SUCCESS(claims.ClaimChain(geometry.root_cluster));
  }
  return ForEachFatFolder(volume, [&](const FatFolder& folder) {
    for (const NamedEntry& live : ListLiveEntries(folder.entries())) {
      const uint32_t first = live.entry.FirstCluster(geometry.type);
      if (first != 0) RETURN_UNLESS_SUCCESS(claims.ClaimChain(first));
    }
    return go_on() ? STATUS_SUCCESS : STATUS_CANCELLED;
  });
}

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
  for (uint32_t start = 0; start < volume.geometry().cluster_count;
       start += ClusterClaims::kWindowSize) {
    RETURN_UNLESS_SUCCESS(CheckWindow(volume, start, go_on));
  }
  return STATUS_SUCCESS;
}

}  // namespace engine
