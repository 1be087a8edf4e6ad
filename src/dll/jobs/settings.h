// What the host has set for all jobs.
#pragma once

#include <atomic>

#include "kvqxurm.h"

struct LibrarySettings {
  std::atomic<int> thread_limit = 4;
  std::atomic<uint32_t> analysis_head_start = 50000;  // Milliseconds.
  std::atomic<uint32_t> update_interval = 1000;       // Milliseconds.
  std::atomic<UserPrompt> user_prompt = nullptr;
  std::atomic<InvalidParameterHook> invalid_parameter_hook = nullptr;
};

inline LibrarySettings& Settings() {
  static constinit LibrarySettings settings;
  return settings;
}
