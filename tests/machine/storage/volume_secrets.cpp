/*
 * Plants recognisable content in the places of a volume where data can lie: files of several
 * kinds, slack, deleted files and free clusters. Each method makes a Secret of its own, writes its
 * content or marker, and returns it, so that the caller knows what to look for.
 */
#include <algorithm>

#include "tests/machine/volume.h"
#include "tests/support/test.h"

namespace machine {

using base::kKiB;

Secret Volume::PlantInFile(const std::wstring& path, size_t size) {
  const Secret secret;
  WriteFile(path, secret.Content(size));
  return secret;
}

Secret Volume::PlantInSparseFile(const std::wstring& path) {
  constexpr uint64_t kDistance = 256 * kKiB;
  const Secret secret;
  // Sparse before it gets its length, so that the stretches left unwritten can be holes.
  MakeSparse(path);
  SetLength(path, 4 * kDistance);
  for (int stretch = 1; stretch <= 3; ++stretch) {
    // The stretches begin at 256, 512 and 768 KiB of a file of 1 MiB, with gaps before, between
    // and behind them.
    WriteFileAt(path, stretch * kDistance, secret.Content(40 * kKiB));
  }
  return secret;
}

// Every other block is zeros, which is what the machine's compression saves.
Secret Volume::PlantInCompressedFile(const std::wstring& path) {
  constexpr size_t kBlockSize = 4 * kKiB;
  constexpr size_t kBlocks = 41;
  const Secret secret;
  base::Bytes content = secret.Content(kBlocks * kBlockSize);
  for (size_t block = 1; block < kBlocks; block += 2) {
    std::fill_n(&content[block * kBlockSize], kBlockSize, 0);
  }
  // Set before writing, so that the content is compressed as it arrives.
  MakeCompressed(path);
  WriteFile(path, content);
  return secret;
}

Secret Volume::PlantInSlack(const std::wstring& path) {
  const Secret secret;
  uint64_t data_left = State(path).length;
  for (const Range& range : RangesOf(path)) {
    const uint64_t data = std::min(data_left, range.length);
    // A file of 5000 bytes in one range of 8192 gets 3192 bytes of marker. Ranges behind the end
    // of the data are filled whole. RangesOf leaves out holes, so this count suits only files
    // without them.
    FillImage(test::AsBytes(secret.marker()), {range.offset + data, range.length - data});
    data_left -= data;
  }
  return secret;
}

Secret Volume::PlantInDeletedFile(size_t size, const std::wstring& folder) {
  const Secret secret;
  const std::wstring path = (folder.empty() ? L"" : folder + L"\\") + secret.FileName();
  WriteFile(path, secret.Content(size));
  Delete(path);
  return secret;
}

Secret Volume::PlantInFreeSpace() {
  const Secret secret;
  for (const Range& range : FreeRanges()) FillImage(test::AsBytes(secret.marker()), range);
  return secret;
}

}  // namespace machine
