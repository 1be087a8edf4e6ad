// Bytes of a volume's image, read and changed in place, and the damage made of them.
#pragma once

#include <algorithm>

#include "base/bytes.h"
#include "engine/fat/directory_entry.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace test {

template <typename T>
T Peek(const machine::Area& area, uint64_t offset) {
  const base::Bytes bytes = area.ReadImage(offset, sizeof(T));
  return base::ByteReader{bytes}.Read<T>();
}

template <typename T>
void Poke(machine::Area& area, uint64_t offset, T value) {
  area.WriteImage(offset, base::BytesOf(value));
}

// Fields of a FAT volume's boot sector: the sectors before the first table, the entries of the root
// folder of FAT12 and FAT16, and the sizes of the volume and of a table where they are small.
inline constexpr uint32_t kReservedSectorsField = 14;
inline constexpr uint32_t kRootEntriesField = 17;
inline constexpr uint32_t kTotalSectorsField = 19;
inline constexpr uint32_t kSectorsPerFatField = 22;

inline uint64_t FirstFatOf(const machine::Volume& volume) {
  return Peek<uint16_t>(volume, kReservedSectorsField) * 512U;
}

// Where the FAT entry with this short name (11 characters) lies.
inline uint64_t EntryOf(const machine::Volume& volume, std::string_view short_name) {
  return volume.FindInImage(AsBytes(short_name)).at(0);
}

// Points a FAT folder's entry at a file's first cluster, and makes the file's bytes the entries of
// a folder that holds a file of one byte in the file's second cluster. The system then lists that
// file, and its tip lies in the real one. The names are short ones, of 11 characters.
inline void ListFileAsFolder(machine::Volume& volume, std::string_view folder,
                             const std::wstring& file_path, std::string_view file) {
  const uint64_t file_entry = EntryOf(volume, file);
  const auto first = Peek<engine::DirectoryEntry>(volume, file_entry).first_cluster_low;
  const auto entry = [&](std::string_view name, uint8_t attributes, uint16_t cluster) {
    auto made = Peek<engine::DirectoryEntry>(volume, file_entry);
    std::ranges::copy(name, made.name.begin());
    made.attributes = attributes;
    made.first_cluster_low = cluster;
    made.size = attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : 1;
    const base::ByteSpan bytes = base::BytesOf(made);
    return base::Bytes(bytes.begin(), bytes.end());
  };
  base::Bytes listing = entry(".          ", FILE_ATTRIBUTE_DIRECTORY, first);
  base::Append(listing, entry("..         ", FILE_ATTRIBUTE_DIRECTORY, 0));
  base::Append(listing, entry("GHOST   TXT", FILE_ATTRIBUTE_ARCHIVE, first + 1));
  volume.WriteFileAt(file_path, 0, listing);
  Poke(volume, EntryOf(volume, folder) + offsetof(engine::DirectoryEntry, first_cluster_low),
       first);
}

}  // namespace test
