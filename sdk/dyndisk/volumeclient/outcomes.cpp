#include "sdk/dyndisk/volumeclient/outcomes.h"

#include <algorithm>

namespace volumeclient::outcome {
namespace {

template <typename Predicate>
Check NoDiskIs(const DiskList& disks, Predicate predicate) {
  return [=](const ObjectCache& cache) {
    return std::ranges::none_of(disks, [&](const CDisk& before) {
      const auto now = cache.GetDiskCopy(before.GetId());
      return now && predicate(*now);
    });
  };
}

template <typename Predicate>
Check VolumeIs(const CVolume& volume, Predicate predicate) {
  return [id = volume.GetId(), predicate](const ObjectCache& cache) {
    const auto now = cache.GetVolumeCopy(id);
    return now && predicate(*now);
  };
}

}  // namespace

Check Dynamic(const CDisk& disk) {
  return NoDiskIs({disk}, [](const CDisk& now) { return !now.IsDynamic(); });
}

Check NotDynamic(const CDisk& disk) {
  return NoDiskIs({disk}, [](const CDisk& now) { return now.IsDynamic(); });
}

Check Online(const CDisk& disk) {
  return NoDiskIs({disk}, [](const CDisk& now) { return !now.IsOnline(); });
}

Check Imported(const DiskList& disks) {
  return NoDiskIs(disks, [](const CDisk& now) { return now.IsForeign(); });
}

Check NewVolumeOn(const DiskList& disks) {
  return [=](const ObjectCache& cache) {
    return std::ranges::all_of(disks, [&](const CDisk& before) {
      const auto is_new = [&](ObjectId id) { return !before.volume_ids.Contains(id); };
      const auto now = cache.GetDiskCopy(before.GetId());
      return now && std::ranges::any_of(now->volume_ids, is_new);
    });
  };
}

Check Mirrored(const CVolume& volume) {
  return VolumeIs(volume,
                  [](const CVolume& now) { return now.IsDynamic(VolumeLayout::kMirrored); });
}

Check NotMirrored(const CVolume& volume) { return std::not_fn(Mirrored(volume)); }

Check Grown(const CVolume& volume) {
  return VolumeIs(volume, [before = volume.record().size](const CVolume& now) {
    return now.record().size > before;
  });
}

Check Deleted(const CVolume& volume) {
  return [id = volume.GetId()](const ObjectCache& cache) { return !cache.GetVolumeCopy(id); };
}

Check Lettered(const CVolume& volume, wchar_t letter) {
  return VolumeIs(
      volume, [letter](const CVolume& now) { return now.GetDriveLetter() == UpperCase(letter); });
}

Check Unknown() {
  return [](const ObjectCache&) { return true; };
}

}  // namespace volumeclient::outcome
