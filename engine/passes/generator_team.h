// Threads that make one large fill of the generator together with the thread that asks for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/event.h"
#include "base/thread.h"
#include "engine/passes/generator.h"

namespace engine {

// Smaller fills are made by the caller alone: handing parts out would cost more than it saves.
inline constexpr size_t kSharedFillSize = size_t{1} << 20;

// One thread of a team, and the part that it makes.
struct GeneratorHelper {
  base::Event start{base::Event::kAutoReset};
  base::Event done{base::Event::kAutoReset};
  uint32_t state = 0;
  base::MutableByteSpan part;
  base::Thread thread;
};

class GeneratorTeam {
 public:
  static constexpr int kMostThreads = 4;

  // The caller's thread and up to `threads` - 1 helpers, never more than the processors. Helpers
  // that cannot be had are done without. The helpers live as long as the team.
  explicit GeneratorTeam(int threads = kMostThreads);
  GeneratorTeam(const GeneratorTeam&) = delete;
  GeneratorTeam& operator=(const GeneratorTeam&) = delete;
  // Ends the helpers; they are idle, since Generate returns only when its parts are made.
  ~GeneratorTeam();

  // The threads that make a large fill, the caller's among them.
  int threads() const { return helper_count_ + 1; }

  // Exactly the bytes of GenerateMixed(state, buffer, instructions), a large buffer made in parts
  // by all threads at once. Returns when every part is made.
  void Generate(uint32_t state, base::MutableByteSpan buffer, InstructionSet instructions);

 private:
  using Helper = GeneratorHelper;

  void Run(Helper& helper);

  std::array<std::optional<Helper>, kMostThreads - 1> helpers_;
  int helper_count_ = 0;
  InstructionSet instructions_ = InstructionSet::kPlain;
  std::atomic<bool> quit_ = false;
};

}  // namespace engine
