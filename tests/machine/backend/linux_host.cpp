/*
 * Carries out the host's services on numbered images and mounted file systems. Image requests look
 * up the image named in the stretch and work from the stretch's offset. Find, IsFilledWith and
 * Digest walk the data through ForEachPiece, so they have to account for holes themselves. Run
 * gives an outside program a copy to work on, and Mount wraps the stretch in a Medium that the
 * file system then reads and writes through.
 */
#include "tests/machine/backend/linux_host.h"

#include <algorithm>
#include <cstring>

#include "tests/machine/backend/fat.h"
#include "tests/machine/backend/ntfs.h"
#include "tests/machine/backend/process.h"

namespace machine::backend {
namespace {

constexpr size_t kFillBlockSize = 1 << 20;

// Spreads every bit of a number over the result.
uint64_t Mix(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EB;
  return value ^ (value >> 31);
}

}  // namespace

uint32_t LinuxHost::CreateImage(uint64_t size) {
  images_[++last_number_] = std::make_shared<Image>(size);
  return last_number_;
}

void LinuxHost::AddBadSectors(Stretch stretch) {
  ImageOf(stretch).AddBadSectors(stretch.offset, stretch.length);
}

Bytes LinuxHost::Read(Stretch stretch, bool as_device) {
  if (as_device) ImageOf(stretch).RefuseBadSectors(stretch.offset, stretch.length);
  Bytes bytes(stretch.length);
  ImageOf(stretch).Read(stretch.offset, bytes);
  return bytes;
}

void LinuxHost::Write(Stretch stretch, ByteSpan data, bool as_device) {
  if (data.size() != stretch.length) Refuse(Status::kInvalidParameter);
  if (as_device) ImageOf(stretch).RefuseBadSectors(stretch.offset, stretch.length);
  ImageOf(stretch).Write(stretch.offset, data);
}

void LinuxHost::Fill(Stretch stretch, ByteSpan pattern) {
  if (pattern.empty()) Refuse(Status::kInvalidParameter);
  Bytes block(pattern.begin(), pattern.end());
  // Doubling keeps the block a whole number of patterns, so that consecutive blocks join without a
  // break. A 3-byte pattern over a long stretch grows to 3 * 2^19 = 1572864 bytes, the first such
  // size that reaches 1 MiB.
  while (block.size() < std::min(kFillBlockSize, stretch.length)) {
    block.resize(2 * block.size());
    std::copy_n(block.begin(), block.size() / 2, block.begin() + block.size() / 2);
  }
  for (uint64_t done = 0; done < stretch.length; done += block.size()) {
    ImageOf(stretch).Write(stretch.offset + done,
                           {block.data(), std::min(block.size(), stretch.length - done)});
  }
}

std::vector<uint64_t> LinuxHost::Find(Stretch stretch, ByteSpan bytes, uint32_t limit) {
  std::vector<uint64_t> places;
  const auto search = [&](uint64_t offset, ByteSpan piece) {
    for (size_t from = 0; places.size() < limit && from < piece.size(); ++from) {
      const void* found = memmem(&piece[from], piece.size() - from, bytes.data(), bytes.size());
      if (found == nullptr) return;
      from = static_cast<const uint8_t*>(found) - piece.data();
      const uint64_t place = offset + from - stretch.offset;
      // Neighbouring pieces overlap by the margin, so a match across a border is found, and one
      // seen twice is dropped here. As the search resumes one byte further on, "aa" in "aaa" gives
      // places 0 and 1.
      if (places.empty() || place > places.back()) places.push_back(place);
    }
  };
  ImageOf(stretch).ForEachPiece(stretch.offset, stretch.length, bytes.size(), search);
  return places;
}

bool LinuxHost::IsFilledWith(Stretch stretch, uint8_t value) {
  bool filled = true;
  uint64_t seen = 0;
  ImageOf(stretch).ForEachPiece(stretch.offset, stretch.length, 0, [&](uint64_t, ByteSpan piece) {
    // If the first byte has the value and the piece equals itself shifted by one, all its bytes
    // have the value.
    filled = filled && piece[0] == value &&
             std::memcmp(piece.data(), piece.data() + 1, piece.size() - 1) == 0;
    seen += piece.size();
  });
  // Holes were not visited and read as zeros, so any other value needs the visited bytes to cover
  // the whole stretch.
  return filled && (value == 0 || seen == stretch.length);
}

// A sum over the bytes that are not zero, so that holes need no reading.
uint64_t LinuxHost::Digest(Stretch stretch) {
  uint64_t digest = Mix(stretch.length);
  const auto add = [&](uint64_t offset, ByteSpan piece) {
    uint64_t place = offset - stretch.offset;
    for (const uint8_t byte : piece) {
      // The place goes in beside the byte, so a byte that moves adds something else: 0x41 at place
      // 2 adds Mix(0x241), at place 3 Mix(0x341).
      if (byte != 0) digest += Mix(place << 8 | byte);
      ++place;
    }
  };
  ImageOf(stretch).ForEachPiece(stretch.offset, stretch.length, 0, add);
  return digest;
}

Outcome LinuxHost::Run(Command command) {
  if (!command.subject) return RunProgram(command.arguments, command.input);

  const Stretch& subject = *command.subject;
  Image copy{subject.length};
  ImageOf(subject).CopyTo(copy, subject.offset, subject.length, 0);
  // Replaces arguments that are exactly {}; braces inside a longer argument stay.
  std::ranges::replace(command.arguments, std::string{"{}"}, copy.path());
  Outcome outcome = RunProgram(command.arguments, command.input);
  if (command.keep_changes) copy.CopyTo(ImageOf(subject), 0, subject.length, subject.offset);
  return outcome;
}

uint32_t LinuxHost::Mount(Stretch stretch, uint32_t sector_size) {
  const Medium medium{images_.at(stretch.image), stretch, sector_size};
  for (const auto mount : {MountNtfs, MountFat}) {
    try {
      std::unique_ptr<FileSystem> file_system = mount(medium);
      file_systems_[++last_number_] = std::move(file_system);
      return last_number_;
    } catch (const Refusal&) {
      continue;
    }
  }
  // Mounts are numbered from 1, so 0 is free to mean that neither file system accepted the medium.
  return 0;
}

}  // namespace machine::backend
