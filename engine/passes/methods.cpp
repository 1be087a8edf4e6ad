#include "engine/passes/methods.h"

#include <new>

namespace engine {
namespace {

using Triple = std::array<uint8_t, 3>;
constexpr Triple kSparseBits[] = {{0x92, 0x49, 0x24}, {0x49, 0x24, 0x92}, {0x24, 0x92, 0x49}};
constexpr Triple kDenseBits[] = {{0x6D, 0xB6, 0xDB}, {0xB6, 0xDB, 0x6D}, {0xDB, 0x6D, 0xB6}};
constexpr uint8_t kZeros[4] = {};
constexpr uint32_t kGutmannRandomPasses = 4;

void AddByte(PassList& passes, uint8_t byte) {
  passes.push_back(std::make_unique<CBytePass>(byte));
}

void AddRandomByte(PassList& passes) { passes.push_back(std::make_unique<CBytePass>()); }

void AddRandomByteAndComplement(PassList& passes) {
  const uint8_t byte = CBytePass().pattern();
  AddByte(passes, byte);
  AddByte(passes, static_cast<uint8_t>(~byte));
}

void AddRandom(PassList& passes, uint32_t count = 1) {
  for (; count > 0; --count) passes.push_back(std::make_unique<CRandomPass>());
}

void AddSequence(PassList& passes, base::ByteSpan pattern) {
  auto pass = std::make_unique<CSequencePass>();
  if (!pass->SetPattern(pattern)) throw std::bad_alloc();
  passes.push_back(std::move(pass));
}

void AddSequences(PassList& passes, std::span<const Triple> patterns) {
  for (const Triple& pattern : patterns) AddSequence(passes, pattern);
}

template <typename AddPasses>
Result Build(CEraseContext* context, AddPasses add_passes) {
  if (!context) return kBadArgument;
  context->passes.clear();
  try {
    add_passes(context->passes);
    return kOk;
  } catch (const std::bad_alloc&) {
    context->passes.clear();
    return kOutOfMemory;
  }
}

void AddThreePasses(PassList& passes) {
  AddByte(passes, 0x00);
  AddByte(passes, 0xFF);
  AddRandom(passes);
}

void AddSevenPasses(PassList& passes) {
  AddRandomByteAndComplement(passes);
  AddRandom(passes);
  AddRandomByte(passes);
  AddRandomByteAndComplement(passes);
  AddRandom(passes);
}

void AddGutmannPasses(PassList& passes) {
  AddRandom(passes, kGutmannRandomPasses);
  AddByte(passes, 0x55);
  AddByte(passes, 0xAA);
  AddSequences(passes, kSparseBits);
  for (int byte = 0x00; byte <= 0xFF; byte += 0x11) AddByte(passes, static_cast<uint8_t>(byte));
  AddSequences(passes, kSparseBits);
  AddSequences(passes, kDenseBits);
  AddRandom(passes, kGutmannRandomPasses);
}

void AddSixPasses(PassList& passes) {
  for (int pair = 0; pair < 3; ++pair) AddRandomByteAndComplement(passes);
}

void AddOneRandomPass(PassList& passes) { AddRandom(passes); }

void AddZeroPass(PassList& passes) { AddSequence(passes, kZeros); }

using AddPasses = void (*)(PassList& passes);

AddPasses PassesOf(uint32_t method) {
  switch (method) {
    case kSevenPassMethod:
      return AddSevenPasses;
    case kGutmannMethod:
      return AddGutmannPasses;
    case kSixPassMethod:
      return AddSixPasses;
    case kRandomMethod:
      return AddOneRandomPass;
    case kZeroMethod:
      return AddZeroPass;
    default:
      return AddThreePasses;
  }
}

}  // namespace

Result InitQuorvidex(CEraseContext* context, uint32_t method) {
  return Build(context, PassesOf(method));
}

uint32_t CountPasses(uint32_t method) {
  PassList passes;
  try {
    PassesOf(method)(passes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<uint32_t>(passes.size());
}

Result BuildThreePassMethod(CEraseContext* context) { return Build(context, AddThreePasses); }

Result BuildSevenPassMethod(CEraseContext* context) { return Build(context, AddSevenPasses); }

Result BuildGutmannMethod(CEraseContext* context) { return Build(context, AddGutmannPasses); }

Result BuildSixPassMethod(CEraseContext* context) { return Build(context, AddSixPasses); }

Result BuildRandomMethod(CEraseContext* context, uint32_t count) {
  if (count == 0) return kBadArgument;
  return Build(context, [count](PassList& passes) { AddRandom(passes, count); });
}

Result BuildZeroMethod(CEraseContext* context) { return Build(context, AddZeroPass); }

}  // namespace engine
