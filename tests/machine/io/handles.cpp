#include "tests/machine/io/handles.h"

#include <utility>

#include "tests/machine/machine.h"

namespace machine {
namespace {

struct Entry {
  std::shared_ptr<File> file;
  IO_STATUS_BLOCK* pending = nullptr;
  IO_STATUS_BLOCK result{};
};

// Not the machine's lock: calls on Wine's own handles come by here, and must not queue up.
base::CriticalSection table_lock;
std::map<HANDLE, Entry> table;

// The file, if this was its last handle.
std::shared_ptr<File> Remove(HANDLE handle) {
  const base::ScopedLock lock{table_lock};
  const auto removed = table.extract(handle);
  if (removed.empty()) return nullptr;
  for (const auto& [other, entry] : table) {
    if (entry.file == removed.mapped().file) return nullptr;
  }
  return removed.mapped().file;
}

}  // namespace

HANDLE NewHandle(std::shared_ptr<File> file) {
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateEvent(&handle, EVENT_ALL_ACCESS, nullptr, NotificationEvent, TRUE);
  if (!NT_SUCCESS(status)) throw Refusal{status};
  AdoptHandle(handle, std::move(file));
  return handle;
}

void AdoptHandle(HANDLE handle, std::shared_ptr<File> file) {
  const base::ScopedLock lock{table_lock};
  table[handle] = {std::move(file)};
}

std::shared_ptr<File> FileOf(HANDLE handle) {
  const base::ScopedLock lock{table_lock};
  const auto entry = table.find(handle);
  return entry == table.end() ? nullptr : entry->second.file;
}

void DropHandle(HANDLE handle) {
  const std::shared_ptr<File> file = Remove(handle);
  if (!file) return;
  const Exclusive exclusive;
  Machine::Current()->record().Add({Op::kClose, file->Name()});
  file->Close();
}

std::vector<std::shared_ptr<File>> OpenFiles() {
  const base::ScopedLock lock{table_lock};
  std::vector<std::shared_ptr<File>> files;
  for (const auto& [handle, entry] : table) files.push_back(entry.file);
  return files;
}

void ForgetHandles() {
  const Exclusive exclusive;
  const base::ScopedLock lock{table_lock};
  table.clear();
}

void DeferResult(HANDLE handle, IO_STATUS_BLOCK* target, const IO_STATUS_BLOCK& result) {
  const base::ScopedLock lock{table_lock};
  const auto entry = table.find(handle);
  if (entry == table.end()) return;
  entry->second.pending = target;
  entry->second.result = result;
}

void DeliverResult(HANDLE handle) {
  const base::ScopedLock lock{table_lock};
  const auto entry = table.find(handle);
  if (entry == table.end() || entry->second.pending == nullptr) return;
  *std::exchange(entry->second.pending, nullptr) = entry->second.result;
}

}  // namespace machine
