// How the engine talks to its caller. Every callback runs on the caller's thread.
#pragma once

#include <cstdint>

#include "base/nt.h"

namespace engine {

// What the engine is doing, and with it what the counters of a report mean.
enum class Operation : uint32_t {
  kNone = 0,
  kCountObjects = 1,      // items total grows by one for each file and folder
  kAnalyzeTips = 2,       // bytes total grows by pass count x slack
  kListFreeRecords = 3,   // items: free records found, of all; bytes done: the record's number
  kListFreeClusters = 4,  // items: the run's length, of all free; bytes done: its first cluster
  kMove = 5,              // items: objects; bytes: of the stream being copied
  kWipeFile = 6,          // items: objects; bytes: of the stream, in this pass
  kTestOpen = 7,
  kWipeVolume = 8,         // items: sector size, sector count; bytes: of the volume, in this pass
  kWipeDisk = 9,           // as for a volume
  kWipeFreeClusters = 10,  // items: the chunk's length, of all free; bytes done: its first cluster
  kWipeTips = 11,          // items: objects; bytes: of the tip
  kWipeRange = 12,         // as for a volume
  kWipeRecordsStep = 13,   // free MFT records, as one step of a volume's job
  kWipeEntries = 14,       // free MFT records or FAT entries, on their own
  kWipeFatEntriesStep = 15,  // free FAT entries, as one step of a volume's job
  kPassEnd = 17,             // only the status is set
  kItemEnd = 18,             // the status holds the operation that has ended
};

// Valid only during the call that receives it.
struct ProgressReport {
  const wchar_t* path = nullptr;  // Null at the end of a pass or an item.
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint64_t items_done = 0;
  uint64_t items_total = 0;
  uint32_t pass_index = 0;  // Counts from 1.
  uint32_t pass_count = 0;
  NTSTATUS status = STATUS_SUCCESS;  // Of the step just finished.
  Operation operation = Operation::kNone;
  bool item_finished = false;
};

// False stops the operation.
using EraseProgressCallback = bool (*)(void* user_data, const ProgressReport& report);

// Asked, always with 0, when a volume cannot be locked. Any answer but these two dismounts it.
using EraseRetryCallback = uint32_t (*)(uint32_t reserved);
inline constexpr uint32_t kGoOnWithoutLock = 4;
inline constexpr uint32_t kTryLockAgain = 5;

enum class MoveQuestion : uint32_t {
  kDestinationExists = 0,
  kSourceIsReadOnly = 1,
  kSourceIsSystemFile = 2,
};

// Sets `proceed` to move this file or clears it to skip the file, and sets `for_all` when the same
// question need not be asked again. False stops the move.
using MoveNotificationCallback = bool (*)(void* user_data, const wchar_t* destination,
                                          MoveQuestion question, bool* proceed, bool* for_all);

}  // namespace engine
