// The passes that a wipe method is made of.
#pragma once

#include <memory>
#include <vector>

#include "base/bytes.h"

namespace engine {

class GeneratorTeam;

class CPass {
 public:
  virtual ~CPass() = default;

  virtual void Fill(base::MutableByteSpan buffer) const = 0;
  // The same, for a writer that keeps threads to make large random fills with.
  virtual void FillWith(base::MutableByteSpan buffer, GeneratorTeam& /*team*/) const {
    Fill(buffer);
  }
  // Whether every fill gives the same bytes, so that one fill serves the whole pass.
  virtual bool IsConstant() const { return true; }
};

using PassList = std::vector<std::unique_ptr<const CPass>>;

class CBytePass : public CPass {
 public:
  // With a byte drawn at random.
  CBytePass();
  explicit CBytePass(uint8_t pattern) : pattern_(pattern) {}

  uint8_t pattern() const { return pattern_; }
  void Fill(base::MutableByteSpan buffer) const override;

 private:
  uint8_t pattern_ = 0;
};

// Repeats a pattern from the start of the buffer. Fills nothing until it has one.
class CSequencePass : public CPass {
 public:
  // False for an empty pattern, and when memory is short.
  bool SetPattern(base::ByteSpan pattern);
  void Fill(base::MutableByteSpan buffer) const override;

 private:
  base::Bytes pattern_;
};

class CRandomPass : public CPass {
 public:
  void Fill(base::MutableByteSpan buffer) const override;
  void FillWith(base::MutableByteSpan buffer, GeneratorTeam& team) const override;
  bool IsConstant() const override { return false; }
};

// Leaves the buffer as it is.
class CNullPass : public CPass {
 public:
  void Fill(base::MutableByteSpan /*buffer*/) const override {}
};

}  // namespace engine
