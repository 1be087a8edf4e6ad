// The running processes, as the system's performance counters list them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/nt.h"

struct TaskListEntry {
  static constexpr int32_t kIdleProcess = -2;

  int32_t process_id;
  uint32_t reserved;
  wchar_t name[MAX_PATH];
};
static_assert(sizeof(TaskListEntry) == 528);

// Zeroes the buffer, fills at most capacity - 1 entries and gives their number. Without a buffer it
// gives the number of processes. 0 when the counters cannot be read.
uint32_t GetTaskList(TaskListEntry* entries, uint32_t capacity);

// The instances of one object in a block of performance data; none when the block is damaged.
std::vector<TaskListEntry> ParseProcessCounters(base::ByteSpan block, DWORD process_object,
                                                DWORD id_counter);
