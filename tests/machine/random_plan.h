/*
 * Draws a disk layout from the caller's generator, so that the same generator state gives the same
 * plan. Two partitions are not logical; an MBR disk gets up to three logical ones besides, in one
 * unbroken run.
 */
#pragma once

#include <array>
#include <random>

#include "tests/machine/plan.h"

namespace machine {

// Small unformatted partitions, on MBR logical ones too, with spaces below and above a cylinder.
inline DiskPlan RandomPlan(std::mt19937& random, bool gpt) {
  using base::kMiB;
  const auto space = [&] { return std::array{0U, 0U, 1U, 9U, 20U}[random() % 5] * uint64_t{kMiB}; };
  DiskPlan plan{.style = gpt ? Style::kGpt : Style::kMbr};
  plan.first_offset = std::array{kMiB, 63U * 512}[random() % 2];
  plan.boot_record_distance = std::array{kMiB, 63U * 512, 10 * kMiB}[random() % 3];
  plan.extended_tail = space();
  const size_t first_logical = random() % 3;
  const size_t logical_count = gpt ? 0 : random() % 4;
  // With first_logical 1 and logical_count 3, partitions 1 to 3 of the five are logical.
  for (size_t i = 0; i < 2 + logical_count; ++i) {
    plan.partitions.push_back({.size = kMiB,
                               .gap = space(),
                               .logical = i >= first_logical && i < first_logical + logical_count,
                               .letter = PartitionPlan::kNoLetter});
  }
  return plan;
}

}  // namespace machine
