// A random pass against its floor: the same target, written in the same chunks and with the same
// flushes, from random bytes made before the clock starts. What lies between the two is what the
// generator costs beyond the device. The rows are taken with the best instructions of the
// processor, and with AVX2 where the best is better, through the engine that the bench holds.
#include <algorithm>
#include <string>
#include <vector>

#include "base/pages.h"
#include "base/text.h"
#include "bench/peak_memory.h"
#include "bench/table.h"
#include "engine/devices/wipe_volume.h"
#include "engine/files/erase.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/io/step_flush.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/passes/generator.h"
#include "engine/passes/methods.h"
#include "engine/passes/random.h"
#include "engine/pattern_writer.h"
#include "tests/dll/job_host.h"
#include "tests/machine/machine.h"
#include "tests/support/process.h"

namespace bench {
namespace {

using base::kMiB;
using engine::InstructionSet;

constexpr uint64_t kFileSize = 256 * kMiB;
constexpr uint64_t kVolumeSize = 512 * kMiB;
constexpr size_t kFileChunk = engine::kSmallBufferSize;
constexpr size_t kVolumeChunk = engine::kLargeBufferSize;
// A flush here swings by a tenth or more from one run to the next; the median of several is
// steadier. An odd count has a middle.
constexpr int kRounds = 7;

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Random bytes made before any clock starts, taken over and over.
base::MutableByteSpan MadeBefore() {
  static const base::Pages bytes = [] {
    base::Pages made{32 * kMiB};
    REQUIRE(made);
    engine::FillRandom(made.bytes());
    return made;
  }();
  return bytes.bytes();
}

// As the passes write: the chunks in order, a flush after each step and one at the end.
void WriteFloor(HANDLE target, uint64_t offset, uint64_t length, size_t chunk,
                engine::StepFlusher::Flush flush) {
  const base::MutableByteSpan made = MadeBefore();
  engine::StepFlusher steps{target, flush, length};
  for (uint64_t done = 0; done < length;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk, length - done));
    // Whole chunks of what was made, aligned as unbuffered writes need.
    const size_t from = static_cast<size_t>(done / chunk % (made.size() / chunk) * chunk);
    REQUIRE(engine::SyncWriteFile(target, nullptr, made.data() + from, size, offset + done) ==
            STATUS_SUCCESS);
    steps.Written(size);
    done += size;
  }
  REQUIRE(steps.Finish() == STATUS_SUCCESS);
  REQUIRE(flush(target) == STATUS_SUCCESS);
}

bool GoOn(void*, const engine::ProgressReport&) { return true; }

base::UniqueHandle OpenForWriting(const std::wstring& path) {
  base::UniqueHandle file;
  IO_STATUS_BLOCK io{};
  REQUIRE(NtCreateFile(
              file.put(), GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE,
              base::ObjectName{path}.get(), &io, nullptr, 0, FILE_SHARE_VALID_FLAGS, FILE_OPEN_IF,
              FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | FILE_SYNCHRONOUS_IO_NONALERT,
              nullptr, 0) == STATUS_SUCCESS);
  return file;
}

std::wstring FilePath() { return L"\\??\\" + test::ModulePath() + L".random"; }

// A file of the size, on Wine's own drive, flushed.
void MakeFile(const std::wstring& path) {
  WriteFloor(OpenForWriting(path).get(), 0, kFileSize, kFileChunk, engine::FlushIfSupported);
}

double TimeFilePass() {
  const std::wstring path = FilePath();
  MakeFile(path);
  engine::CEraseContext context;
  REQUIRE(engine::InitQuorvidex(&context, engine::kRandomMethod) == engine::kOk);
  const double time = Milliseconds(
      [&] { REQUIRE(EraseFile(context, path.c_str(), false, GoOn, nullptr) == engine::kOk); });
  REQUIRE(GetFileAttributesW(path.substr(4).c_str()) == INVALID_FILE_ATTRIBUTES);
  return time;
}

double TimeFileFloor() {
  const std::wstring path = FilePath();
  MakeFile(path);
  // As the erase ends: the length taken back, and the file gone.
  return Milliseconds([&] {
    const base::UniqueHandle file = OpenForWriting(path);
    WriteFloor(file.get(), 0, kFileSize, kFileChunk, engine::FlushIfSupported);
    REQUIRE(engine::SetEndOfFile(file.get(), 0) == STATUS_SUCCESS);
    REQUIRE(engine::SetDeleteDisposition(file.get(), true) == STATUS_SUCCESS);
  });
}

double TimeVolumePass(const machine::Volume& volume) {
  engine::CEraseContext context;
  REQUIRE(engine::InitQuorvidex(&context, engine::kRandomMethod) == engine::kOk);
  return Milliseconds([&] {
    REQUIRE(WipeVolume(context, volume.NtPath().c_str(), /*lock=*/true, GoOn, nullptr,
                       /*force=*/false, /*keep_counters=*/false) == engine::kOk);
  });
}

double TimeVolumeFloor(const machine::Volume& volume) {
  std::wstring path = volume.NtPath();
  path.pop_back();
  base::UniqueHandle handle;
  REQUIRE(engine::OpenVolume(&handle, path) == STATUS_SUCCESS);
  // Under the lock, as the wipe writes, and dismounted before the unlock.
  return Milliseconds([&] {
    REQUIRE(engine::LockVolume(handle.get()) == STATUS_SUCCESS);
    WriteFloor(handle.get(), 0, volume.size(), kVolumeChunk, engine::FlushVolume);
    REQUIRE(engine::DismountVolume(handle.get()) == STATUS_SUCCESS);
    REQUIRE(engine::UnlockVolume(handle.get()) == STATUS_SUCCESS);
  });
}

// Rounds of a pass and its floor, one right after the other so that both meet the same load, after
// one of each that warms the caches up; printed as the median of the pass's times and of its ratios
// to the floor's.
template <typename Pass, typename Floor>
void PrintAgainstFloor(const std::string& target, Pass pass, Floor floor) {
  pass();
  floor();
  std::vector<double> times;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    // Each first in turn, so that a drift of the load does not favour either.
    const bool pass_first = round % 2 == 0;
    const double floor_before = pass_first ? 0 : floor();
    times.push_back(pass());
    ratios.push_back(times.back() / (pass_first ? floor() : floor_before));
  }
  PrintRow((target + ", random pass").c_str(), Median(times), "ms");
  PrintRow((target + ", random pass / floor").c_str(), Median(ratios), "x", Goal::kAtMost, 1.1);
}

const char* NameOf(InstructionSet instructions) {
  switch (instructions) {
    case InstructionSet::kAvx512:
      return "AVX-512";
    case InstructionSet::kAvx2:
      return "AVX2";
    case InstructionSet::kSse2:
      return "SSE2";
    case InstructionSet::kPlain:
      break;
  }
  return "plain";
}

// The best, and AVX2 where that is not the best: what most machines have.
std::vector<InstructionSet> SetsToMeasure() {
  const InstructionSet best = engine::BestInstructionSet();
  if (best > InstructionSet::kAvx2) return {best, InstructionSet::kAvx2};
  return {best};
}

}  // namespace

TEST_CASE("random passes against their floor") {
  for (const InstructionSet instructions : SetsToMeasure()) {
    engine::AllowInstructionSets(instructions);
    const std::string with = std::string{" ("} + NameOf(instructions) + ")";
    PrintAgainstFloor("256 MiB file" + with, TimeFilePass, TimeFileFloor);

    machine::Machine pc;
    const machine::Volume& volume =
        pc.AddVolume({.format = machine::Format::kRaw, .size = kVolumeSize});
    PrintAgainstFloor(
        "512 MiB volume" + with, [&] { return TimeVolumePass(volume); },
        [&] { return TimeVolumeFloor(volume); });
  }
  engine::AllowInstructionSets(InstructionSet::kAvx512);

  // Beside what a zero pass holds: the batches of random bytes, and the threads that make them.
  std::wstring path = FilePath();
  MakeFile(path);
  path.erase(0, 4);
  PrintRow("peak memory, a random pass over a file of 256 MiB", PeakMemory([&] {
             REQUIRE(RunList((path + L'|').c_str(), KVQX_METHOD_RANDOM, 0,
                             [](const FileWipingStatus*) KVQX_CALLBACK -> int { return 1; }) == 1);
           }),
           "MiB");
}

}  // namespace bench
