// What the tests of the free-space operations and of the readers beneath them share.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "engine/free_space/all_steps.h"
#include "engine/free_space/cluster_tips.h"
#include "engine/free_space/fat_entries.h"
#include "engine/free_space/free_clusters.h"
#include "engine/free_space/mft_records.h"
#include "tests/engine/rig.h"
#include "tests/machine/machine.h"

namespace test {

using namespace engine;
using namespace machine;

// A rig whose passes write the given bytes.
struct Job : Rig {
  static constexpr int kRandom = -1;

  explicit Job(std::initializer_list<int> passes = {0xA5}) {
    context.passes.clear();
    for (const int pass : passes) {
      if (pass == kRandom) {
        context.passes.push_back(std::make_unique<CRandomPass>());
      } else {
        context.passes.push_back(std::make_unique<CBytePass>(pass));
      }
    }
  }

  std::vector<Heard> ReportsOf(Operation operation) const {
    std::vector<Heard> found = reports;
    std::erase_if(found, [&](const auto& report) { return report.operation != operation; });
    return found;
  }

  Result WipeClusters(const Volume& volume) {
    return WipeFreeSpace(context, volume.NtPath().c_str(), Listen, this, false);
  }
  Result WipeTips(const Volume& volume, const std::wstring& path) {
    return WipeClusterTips(context, volume.NtPath(path).c_str(), Listen, this);
  }
  Result WipeRecords(const Volume& volume, bool force = false) {
    return WipeFreeMFTRecords(context, volume.NtPath().c_str(), true, Listen, this, force, false);
  }
  Result FillRecords(const Volume& volume) {
    return FillFreeMFTRecords(context, volume.NtPath().c_str(), true, Listen, this, false, false);
  }
  Result WipeEntries(const Volume& volume, bool force = false) {
    return WipeFreeFatEntries(context, volume.NtPath().c_str(), true, Listen, this, force, false);
  }
  Result WipeAll(const Volume& volume) {
    return WipeVolumeFreeSpace(context, volume.NtPath().c_str(), true, true, true, true, Listen,
                               this, false);
  }
};

// Every name on a volume, and what each file holds and looks like.
using Files = std::map<std::wstring, std::pair<FileState, base::Bytes>>;

inline Files FilesOf(const Volume& volume, const std::wstring& folder = {}) {
  Files files;
  for (const std::wstring& name : volume.List(folder)) {
    const std::wstring path = folder.empty() ? name : folder + L'\\' + name;
    const FileState state = volume.State(path);
    if (state.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      files[path];
      files.merge(FilesOf(volume, path));
    } else {
      files[path] = {state, volume.ReadFile(path)};
    }
  }
  return files;
}

// Deleted files with secret names and contents, in a folder that is deleted too.
inline std::vector<Secret> PlantInDeletedFiles(Volume& volume, const std::vector<size_t>& sizes) {
  const std::vector<Secret> secrets(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    volume.WriteFile(L"gone\\" + secrets[i].FileName(), secrets[i].Content(sizes[i]));
  }
  for (const Secret& secret : secrets) volume.Delete(L"gone\\" + secret.FileName());
  volume.Delete(L"gone");
  return secrets;
}

inline size_t CountInImage(const Volume& volume, const std::vector<Secret>& secrets) {
  return std::ranges::count_if(secrets, [&](const Secret& s) { return volume.ImageHolds(s); });
}

template <typename T>
T Peek(const Area& area, uint64_t offset) {
  const base::Bytes bytes = area.ReadImage(offset, sizeof(T));
  return base::ByteReader{bytes}.Read<T>();
}

template <typename T>
void Poke(Area& area, uint64_t offset, T value) {
  area.WriteImage(offset, base::BytesOf(value));
}

// Whether each record of the MFT is blank, or guards every 512 bytes with its update sequence, as
// Windows checks when it reads a record.
inline bool MftRecordsAreWhole(const Volume& volume) {
  constexpr uint32_t kGuarded = 512;
  const auto sector_size = Peek<uint16_t>(volume, 11);
  const auto record_field = static_cast<int8_t>(Peek<uint8_t>(volume, 0x40));
  const uint32_t record_size = record_field < 0
                                   ? 1U << -record_field
                                   : record_field * sector_size * Peek<uint8_t>(volume, 13);
  base::Bytes mft;
  for (const Range& range : volume.RangesOf(L"$MFT")) {
    base::Append(mft, volume.ReadImage(range.offset, range.length));
  }
  mft.resize(volume.State(L"$MFT").length);
  for (size_t record = 0; record + record_size <= mft.size(); record += record_size) {
    base::ByteReader bytes{base::ByteSpan{mft}.subspan(record, record_size)};
    if (std::ranges::all_of(bytes.BytesAt(0, record_size), [](uint8_t b) { return b == 0; })) {
      continue;
    }
    const auto sequence = bytes.At<uint16_t>(4);
    bool whole =
        bytes.At<uint32_t>(0) == 0x454C4946 && bytes.At<uint16_t>(6) == record_size / kGuarded + 1;
    for (uint32_t end = kGuarded; end <= record_size; end += kGuarded) {
      whole = whole && bytes.At<uint16_t>(end - 2) == bytes.At<uint16_t>(sequence);
    }
    if (!whole || !bytes.ok()) return false;
  }
  return true;
}

// Fields of a FAT volume's boot sector: the sectors before the first table, the entries of the root
// folder of FAT12 and FAT16, and the sizes of the volume and of a table where they are small.
inline constexpr uint32_t kReservedSectorsField = 14;
inline constexpr uint32_t kRootEntriesField = 17;
inline constexpr uint32_t kTotalSectorsField = 19;
inline constexpr uint32_t kSectorsPerFatField = 22;

inline uint64_t FirstFatOf(const Volume& volume) {
  return Peek<uint16_t>(volume, kReservedSectorsField) * 512U;
}

// Where the FAT entry with this short name (11 characters) lies.
inline uint64_t EntryOf(const Volume& volume, std::string_view short_name) {
  return volume.FindInImage(AsBytes(short_name)).at(0);
}

}  // namespace test
