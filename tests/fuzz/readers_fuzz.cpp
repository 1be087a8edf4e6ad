// Bytes of a damaged volume for the parsers of the NTFS and FAT readers, built for the machine that
// runs it, with libFuzzer and the address and undefined-behaviour sanitizers: scripts/fuzz-readers.
// Besides crashes and reads out of bounds, it stops where a parser that calls its input sound hands
// out a place outside the volume.
#include <cstdio>
#include <cstdlib>

#include "engine/fat/boot_sector.h"
#include "engine/ntfs/attribute_list.h"
#include "engine/ntfs/boot_sector.h"
#include "engine/ntfs/data_runs.h"
#include "engine/ntfs/mft_record.h"

namespace {

using engine::CMftRecord;

constexpr uint32_t kRecordSize = 1024;
constexpr uint32_t kClusterSize = 4096;
constexpr uint64_t kTotalClusters = 1 << 16;

// What is read goes here, so that no read is left out.
volatile uint8_t sink = 0;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void CheckBootSectors(base::ByteSpan sector) {
  if (const auto ntfs = engine::ParseNtfsBootSector(sector)) {
    Require(ntfs->mft_lcn < ntfs->total_clusters(), "the table lies on the volume");
  }
  for (const uint32_t sectors_per_cluster : {0U, 1U, 8U}) {
    if (const auto fat = engine::ParseFatLayout(sector, sectors_per_cluster)) {
      Require(fat->first_data_sector <= fat->total_sectors, "the clusters lie on the volume");
    }
    engine::ParseFatBootSector(sector, sectors_per_cluster);
  }
  engine::GetBackupBootSector(sector);
}

// Every byte of a non-resident attribute whose runs are sound lies within the volume.
void CheckAttribute(const CMftRecord& record) {
  if (record.IsResident()) {
    // A value that does not fit its record gives nothing; what is given is read to its end.
    for (uint64_t offset = 0; offset < kRecordSize; offset += 7) {
      const auto at = record.MapOffset(offset, kClusterSize);
      if (at && !at->value.empty()) sink = sink + at->value.back();
    }
    return;
  }
  if (!record.HasSoundRuns(kTotalClusters)) return;
  const uint64_t end = (record.GetAttributeEndVcn() + 1) * kClusterSize;
  for (uint64_t offset = record.GetAttributeLowestVcn() * kClusterSize; offset < end;
       offset += kClusterSize * 3 + 1) {
    const auto at = record.MapOffset(offset, kClusterSize);
    if (!at) continue;
    Require(at->clusters != 0 && at->lcn + at->clusters <= kTotalClusters, "a run on the volume");
  }
}

void CheckRecord(base::ByteSpan raw) {
  CMftRecord record{kRecordSize};
  if (!record.Load(raw.first(kRecordSize))) return;
  base::Bytes stored(kRecordSize);
  if (record.Store(stored)) {
    CMftRecord again{kRecordSize};
    Require(again.Load(stored), "a stored record loads");
  }
  record.MakeEmpty(1);
  record.GetRecordNumber();
  for (uint32_t type = record.FirstAttribute(); type != engine::kNoAttribute;
       type = record.NextAttribute()) {
    CheckAttribute(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteSpan input{data, size};
  CheckBootSectors(input);
  if (size >= kRecordSize) CheckRecord(input);
  engine::ParseAttributeList(input);
  engine::DataRunReader runs{input};
  while (runs.Next()) {
  }
  return 0;
}
