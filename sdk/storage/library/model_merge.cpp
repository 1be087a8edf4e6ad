#include "sdk/storage/library/model_merge.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "sdk/foundation/garbage_collector.h"
#include "sdk/storage/model/model_order.h"
#include "sdk/storage/model/volume.h"

namespace storage {
namespace {

// Which fresh object stands for which kept one. No object has more than one partner.
template <typename T>
class Partners {
 public:
  bool Join(T* fresh, T* kept) {
    if (kept_of_.contains(fresh) || IsKept(kept)) return false;
    kept_of_[fresh] = kept;
    kept_.insert(kept);
    return true;
  }

  bool IsKept(T* object) const { return kept_.contains(object); }
  bool HasPartner(T* fresh) const { return kept_of_.contains(fresh); }

  // The object that is in the model after the merge.
  T* Survivor(T* fresh) const { return HasPartner(fresh) ? kept_of_.at(fresh) : fresh; }

  const std::map<T*, T*>& pairs() const { return kept_of_; }

  // Moves the kept objects into their partners' places in the fresh list, and the partners into
  // theirs.
  void SwapOwners(std::vector<std::unique_ptr<T>>& fresh_list,
                  std::vector<std::unique_ptr<T>>& kept_list) const {
    for (auto& slot : fresh_list) {
      if (!HasPartner(slot.get())) continue;
      slot.swap(*std::ranges::find(kept_list, Survivor(slot.get()), &std::unique_ptr<T>::get));
    }
  }

 private:
  std::map<T*, T*> kept_of_;
  std::set<T*> kept_;
};

// The numbers of disks, CD/DVD drives and floppy drives count separately.
bool IsSameDevice(const CDrive& a, const CDrive& b) {
  return a.IsSameDrive(b) && (a.kind == b.kind || (a.IsDisk() && b.IsDisk()));
}

// Every volume of a model once: the list need not hold all that the drives do.
VolumeList AllVolumes(const DriveList& drives, VolumeList volumes) {
  for (const auto& drive : drives) {
    for (const auto& volume : drive->volumes) {
      if (std::ranges::count(volumes, volume) == 0) volumes.push_back(volume);
    }
  }
  return volumes;
}

// The fresh model is the truth about all links. So it is the kept objects that move over into its
// shape, and what remains behind in the old lists is what has vanished.
class Merge {
 public:
  Merge(DriveList& drives, VolumeList& volumes, DriveList fresh_drives, VolumeList fresh_volumes)
      : drives_(drives),
        volumes_(volumes),
        fresh_drives_(std::move(fresh_drives)),
        fresh_volumes_(std::move(fresh_volumes)),
        all_old_volumes_(AllVolumes(drives_, volumes_)),
        all_fresh_volumes_(AllVolumes(fresh_drives_, fresh_volumes_)) {}

  std::vector<CVolume*> Run() {
    MatchDrives();
    MatchVolumesWithoutExtents();
    std::vector<CVolume*> appeared = NewVolumesOfKeptDrives();
    ShareVanishedVolumes();
    CopyProperties();

    // Nothing from here on fails for lack of memory.
    CutOldLinks();
    LinkSurvivors();
    MoveSurvivors();
    RetireTheRest();
    SortStorageModel(drives_, volumes_);
    return appeared;
  }

 private:
  void MatchDrives() {
    for (const auto& kept : drives_) {
      for (const auto& fresh : fresh_drives_) {
        if (!IsSameDevice(*kept, *fresh) || !drive_partners_.Join(fresh.get(), kept.get()))
          continue;
        MatchRegions(*fresh, *kept);
        if (!kept->IsDisk()) MatchMedium(*fresh, *kept);
      }
    }
  }

  // An empty extended partition and the free space in it share one place, so equal flags go first.
  void MatchRegions(const CDrive& fresh_drive, const CDrive& kept_drive) {
    for (const bool any_flags : {false, true}) {
      for (const auto& kept : kept_drive.regions) {
        for (const auto& fresh : fresh_drive.regions) {
          const bool alike =
              kept->IsSamePlace(*fresh) && (any_flags || kept->flags == fresh->flags);
          if (!alike || !region_partners_.Join(fresh.get(), kept.get())) continue;
          if (kept_drive.IsDisk() && fresh->volume != nullptr && kept->volume != nullptr) {
            volume_partners_.Join(fresh->volume, kept->volume);
          }
        }
      }
    }
  }

  // A drive keeps its volume from one medium to the next, but not when it is seen to be emptied or
  // filled.
  void MatchMedium(const CDrive& fresh_drive, const CDrive& kept_drive) {
    if (fresh_drive.volumes.empty() || kept_drive.volumes.empty()) return;
    CVolume* fresh = fresh_drive.volumes.front().get();
    CVolume* kept = kept_drive.volumes.front().get();
    if ((fresh->state == VolumeState::kNoMedia) == (kept->state == VolumeState::kNoMedia)) {
      volume_partners_.Join(fresh, kept);
    }
  }

  void MatchVolumesWithoutExtents() {
    for (const auto& kept : all_old_volumes_) {
      for (const auto& fresh : all_fresh_volumes_) {
        if (kept->extents.empty() && fresh->extents.empty() && kept->name == fresh->name) {
          volume_partners_.Join(fresh.get(), kept.get());
        }
      }
    }
  }

  std::vector<CVolume*> NewVolumesOfKeptDrives() const {
    std::vector<CVolume*> appeared;
    for (const auto& volume : fresh_volumes_) {
      const bool on_kept_drive = std::ranges::any_of(volume->extents, [&](const CRegion* extent) {
        return drive_partners_.HasPartner(extent->drive);
      });
      if (on_kept_drive && !volume_partners_.HasPartner(volume.get())) {
        appeared.push_back(volume.get());
      }
    }
    return appeared;
  }

  // The shares for the collector are made while a lack of memory still leaves the model alone.
  void ShareVanishedVolumes() {
    for (const auto& volume : all_old_volumes_) {
      if (volume_partners_.IsKept(volume.get())) continue;
      vanished_volumes_.push_back(std::make_unique<std::shared_ptr<CVolume>>(volume));
    }
  }

  // A drive takes all values: the same slot may now hold another medium, or another disk of the
  // same model.
  void CopyProperties() {
    for (const auto& [fresh, kept] : drive_partners_.pairs()) {
      static_cast<DriveProperties&>(*kept) = static_cast<const DriveProperties&>(*fresh);
      kept->name = fresh->name;
    }
    for (const auto& [fresh, kept] : volume_partners_.pairs()) CopyVolumeProperties(*kept, *fresh);
  }

  void CutOldLinks() {
    for (const auto& volume : all_old_volumes_) volume->extents.clear();
    for (const auto& drive : drives_) {
      drive->volumes.clear();
      for (const auto& region : drive->regions) region->volume = nullptr;
    }
  }

  void PutSurvivorsIn(VolumeList& list) const {
    for (auto& volume : list) volume = volume_partners_.Survivor(volume.get())->shared_from_this();
  }

  void LinkSurvivors() {
    for (const auto& drive : fresh_drives_) {
      for (const auto& fresh : drive->regions) {
        CVolume* volume = volume_partners_.Survivor(std::exchange(fresh->volume, nullptr));
        CRegion& region = *region_partners_.Survivor(fresh.get());
        region.flags = fresh->flags;
        region.volume = volume;
        region.drive = drive_partners_.Survivor(drive.get());
      }
      PutSurvivorsIn(drive->volumes);
    }
    for (const auto& fresh : all_fresh_volumes_) {
      for (CRegion*& extent : fresh->extents) extent = region_partners_.Survivor(extent);
      volume_partners_.Survivor(fresh.get())->extents.swap(fresh->extents);
    }
    PutSurvivorsIn(fresh_volumes_);
  }

  void MoveSurvivors() {
    for (const auto& [fresh, kept] : drive_partners_.pairs()) {
      region_partners_.SwapOwners(fresh->regions, kept->regions);
      kept->regions.swap(fresh->regions);
      kept->volumes.swap(fresh->volumes);
    }
    drive_partners_.SwapOwners(fresh_drives_, drives_);
    drives_.swap(fresh_drives_);
    volumes_.swap(fresh_volumes_);
  }

  // The fresh list now holds the vanished drives and the partners of the kept ones; those in turn
  // hold the vanished regions. Nobody has seen a partner, so it needs no grace.
  void RetireTheRest() {
    for (auto& drive : fresh_drives_) {
      if (!drive_partners_.HasPartner(drive.get())) {
        basement::ContainerAdd(std::move(drive));
        continue;
      }
      for (auto& region : drive->regions) {
        region->drive = nullptr;
        if (!region_partners_.HasPartner(region.get())) basement::ContainerAdd(std::move(region));
      }
      drive->regions.clear();
    }
    for (auto& share : vanished_volumes_) basement::ContainerAdd(std::move(share));
  }

  DriveList& drives_;
  VolumeList& volumes_;
  DriveList fresh_drives_;
  VolumeList fresh_volumes_;
  const VolumeList all_old_volumes_;
  const VolumeList all_fresh_volumes_;
  Partners<CDrive> drive_partners_;
  Partners<CRegion> region_partners_;
  Partners<CVolume> volume_partners_;
  std::vector<std::unique_ptr<std::shared_ptr<CVolume>>> vanished_volumes_;
};

}  // namespace

std::vector<CVolume*> MergeStorageModel(DriveList& drives, VolumeList& volumes,
                                        DriveList fresh_drives, VolumeList fresh_volumes) {
  return Merge(drives, volumes, std::move(fresh_drives), std::move(fresh_volumes)).Run();
}

}  // namespace storage
