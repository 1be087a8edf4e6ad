// The DLL as a host has it. It starts up only once for each load, so every test loads it anew.
//
//   LoadedLibrary dll;
//   const std::vector<Drive> drives = dll.Drives();
//   CHECK(dll.EraseDisk(drives[0].id, KVQX_METHOD_ZEROS, 0, nullptr) == 1);
#pragma once

#include <vector>

#include "base/handle.h"
#include "kvqxurm.h"
#include "tests/support/test.h"

namespace test {

struct Drive : DriveRecord {
  std::vector<RegionRecord> all_regions;

  // The index of the region of this kind that holds the byte, or -1.
  int RegionAt(uint64_t offset, uint32_t region_kind = KVQX_REGION_VOLUME) const {
    for (int index = 0; const RegionRecord& region : all_regions) {
      if (region.kind == region_kind && offset - region.start < region.length) return index;
      ++index;
    }
    return -1;
  }
};

class LoadedLibrary {
  // First, for the functions below are looked up in it.
  base::UniqueModule module_{LoadLibraryW(L"kvqxurm.dll")};

 public:
  enum StartUp { kStarted, kNotStarted };

  explicit LoadedLibrary(StartUp start_up = kStarted) {
    REQUIRE(module_);
    if (start_up == kStarted) REQUIRE(InitUrm() == 1);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  ~LoadedLibrary() { DeinitUrm(); }

  std::vector<Drive> Drives() const {
    std::vector<Drive> drives;
    for (int position = 0; position < GetDriveCount(); ++position) {
      DriveRecord* record = nullptr;
      REQUIRE(GetDriveProparty(position, &record) == 1);
      drives.push_back({*record, {record->regions, record->regions + record->region_count}});
      FreeDriveProparty(&record);
      REQUIRE(record == nullptr);
    }
    return drives;
  }

#define KVQX_EXPORT(name) \
  decltype(::name)* const name = base::FindFunction<decltype(::name)>(module_.get(), #name)

  KVQX_EXPORT(InitUrm);
  KVQX_EXPORT(DeinitUrm);
  KVQX_EXPORT(SetThreadsLimit);
  KVQX_EXPORT(SetAnalyzeAdvance);
  KVQX_EXPORT(SetUpdateInterval);
  KVQX_EXPORT(InstallUserPrompt);
  KVQX_EXPORT(RefreshDrives);
  KVQX_EXPORT(GetDriveCount);
  KVQX_EXPORT(GetDriveRegionsCount);
  KVQX_EXPORT(GetDriveProparty);
  KVQX_EXPORT(FreeDriveProparty);
  KVQX_EXPORT(GetRegionProparty);
  KVQX_EXPORT(EraseDisk);
  KVQX_EXPORT(EraseRegion);
  KVQX_EXPORT(EraseFreespace);

#undef KVQX_EXPORT
};

}  // namespace test
