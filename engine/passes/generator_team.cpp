#include "engine/passes/generator_team.h"

#include <algorithm>
#include <new>

namespace engine {
namespace {

// Each part but the last is a whole number of these, so that the vector code keeps to its long
// strides, and every part starts at a block of the mixing.
constexpr size_t kPartAlignment = 4096;
static_assert(kPartAlignment % kGeneratorBlockSize == 0);

int ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return static_cast<int>(std::max<DWORD>(info.dwNumberOfProcessors, 1));
}

}  // namespace

GeneratorTeam::GeneratorTeam(int threads) {
  const int wanted = std::clamp(std::min(threads, ProcessorCount()), 1, kMostThreads);
  for (; helper_count_ < wanted - 1; ++helper_count_) {
    try {
      Helper& helper = helpers_[helper_count_].emplace();
      helper.thread = base::Thread{[this, &helper] { Run(helper); }};
      if (!helper.thread) break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  // A helper without its thread is left in its slot, where nothing looks at it.
}

GeneratorTeam::~GeneratorTeam() {
  quit_ = true;
  for (int i = 0; i < helper_count_; ++i) helpers_[i]->start.Set();
  for (int i = 0; i < helper_count_; ++i) helpers_[i]->thread.Join();
}

void GeneratorTeam::Generate(uint32_t state, base::MutableByteSpan buffer,
                             InstructionSet instructions) {
  if (buffer.size() < kSharedFillSize || helper_count_ == 0) {
    return GenerateMixed(state, buffer, instructions);
  }
  const size_t part = buffer.size() / threads() / kPartAlignment * kPartAlignment;
  instructions_ = instructions;
  for (int i = 0; i < helper_count_; ++i) {
    Helper& helper = *helpers_[i];
    const size_t offset = part * i;
    helper.state = JumpAhead(state, offset);
    helper.part = buffer.subspan(offset, part);
    helper.start.Set();
  }
  // The caller makes the last part, which takes what the division left over.
  const size_t own = part * helper_count_;
  GenerateMixed(JumpAhead(state, own), buffer.subspan(own), instructions);
  for (int i = 0; i < helper_count_; ++i) helpers_[i]->done.Wait();
}

void GeneratorTeam::Run(Helper& helper) {
  for (;;) {
    helper.start.Wait();
    if (quit_) return;
    GenerateMixed(helper.state, helper.part, instructions_);
    helper.done.Set();
  }
}

}  // namespace engine
