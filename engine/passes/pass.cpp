#include "engine/passes/pass.h"

#include <algorithm>
#include <new>

#include "engine/passes/random.h"

namespace engine {

CBytePass::CBytePass() { FillRandom({&pattern_, 1}); }

void CBytePass::Fill(base::MutableByteSpan buffer) const {
  if (!buffer.empty()) std::memset(buffer.data(), pattern_, buffer.size());
}

bool CSequencePass::SetPattern(base::ByteSpan pattern) {
  pattern_.clear();
  try {
    base::Append(pattern_, pattern);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !pattern_.empty();
}

void CSequencePass::Fill(base::MutableByteSpan buffer) const {
  size_t filled = std::min(pattern_.size(), buffer.size());
  if (filled == 0) return;
  std::memcpy(buffer.data(), pattern_.data(), filled);
  // What is filled is a whole number of patterns, so it can be doubled.
  while (filled < buffer.size()) {
    const size_t more = std::min(filled, buffer.size() - filled);
    std::memcpy(buffer.data() + filled, buffer.data(), more);
    filled += more;
  }
}

void CRandomPass::Fill(base::MutableByteSpan buffer) const { FillRandom(buffer); }

void CRandomPass::FillWith(base::MutableByteSpan buffer, GeneratorTeam& team) const {
  FillRandom(buffer, team);
}

}  // namespace engine
