#include "src/dll/system/task_list.h"

#include <winperf.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "base/text.h"
#include "src/dll/system/registry.h"

namespace {

// The English names follow their numbers: "230", "Process", "232", "Thread" ...
std::optional<DWORD> FindNameIndex(const std::vector<std::wstring>& names, std::wstring_view name) {
  for (size_t i = 1; i < names.size(); ++i) {
    if (base::EqualsIgnoreCase(names[i], name)) return wcstoul(names[i - 1].c_str(), nullptr, 10);
  }
  return std::nullopt;
}

// The offset of the wanted one among `count` records that each begin with their length.
template <typename Record>
std::optional<uint64_t> FindRecord(base::ByteReader& block, uint64_t offset, DWORD count,
                                   DWORD Record::*name_index, DWORD wanted) {
  for (; count > 0; --count) {
    const DWORD length = block.At<DWORD>(offset);
    if (length < sizeof(Record)) break;
    if (block.At<Record>(offset).*name_index == wanted) return offset;
    offset += length;
  }
  return std::nullopt;
}

TaskListEntry MakeEntry(DWORD id, const std::wstring& instance_name) {
  TaskListEntry entry{};
  entry.process_id = id == 0 ? TaskListEntry::kIdleProcess : static_cast<int32_t>(id);
  std::wstring name = instance_name + L".exe";
  if (name.size() >= std::size(entry.name)) name = L"unknown";
  name.copy(entry.name, name.size());
  return entry;
}

std::vector<TaskListEntry> ReadInstances(base::ByteReader& block, uint64_t offset, LONG count,
                                         DWORD id_offset) {
  std::vector<TaskListEntry> tasks;
  for (; count > 0; --count) {
    const auto instance = block.At<PERF_INSTANCE_DEFINITION>(offset);
    const uint64_t counters = offset + instance.ByteLength;
    tasks.push_back(MakeEntry(block.At<DWORD>(counters + id_offset),
                              block.TerminatedTextAt(offset + instance.NameOffset)));
    offset = counters + block.At<PERF_COUNTER_BLOCK>(counters).ByteLength;
    if (!block.ok() || instance.ByteLength < sizeof instance) return {};
  }
  return tasks;
}

std::vector<TaskListEntry> ReadTasks() {
  const std::wstring key = base::Format(
      L"%s\\%03x", L"software\\microsoft\\windows nt\\currentversion\\perflib", LANG_ENGLISH);
  const std::vector<std::wstring> names =
      RegReadValue(HKEY_LOCAL_MACHINE, key, L"Counters").value_or(RegistryValue{}).Strings();
  const std::optional<DWORD> process = FindNameIndex(names, L"process");
  const std::optional<DWORD> id = FindNameIndex(names, L"id process");
  if (!process || !id) return {};

  const base::UniqueKey counters{HKEY_PERFORMANCE_DATA};  // The first query opens it.
  RegistryValue block;
  if (QueryRegistryValue(counters.get(), base::Format(L"%lu", *process), block) != ERROR_SUCCESS) {
    return {};
  }
  return ParseProcessCounters(block.data, *process, *id);
}

}  // namespace

std::vector<TaskListEntry> ParseProcessCounters(base::ByteSpan bytes, DWORD process_object,
                                                DWORD id_counter) {
  base::ByteReader block{bytes};
  const auto header = block.At<PERF_DATA_BLOCK>(0);
  if (std::wstring_view{header.Signature, std::size(header.Signature)} != L"PERF") return {};

  const auto object_at = FindRecord(block, header.HeaderLength, header.NumObjectTypes,
                                    &PERF_OBJECT_TYPE::ObjectNameTitleIndex, process_object);
  if (!object_at) return {};
  const auto object = block.At<PERF_OBJECT_TYPE>(*object_at);
  const auto counter_at = FindRecord(block, *object_at + object.HeaderLength, object.NumCounters,
                                     &PERF_COUNTER_DEFINITION::CounterNameTitleIndex, id_counter);
  if (!counter_at) return {};
  return ReadInstances(block, *object_at + object.DefinitionLength, object.NumInstances,
                       block.At<PERF_COUNTER_DEFINITION>(*counter_at).CounterOffset);
}

uint32_t GetTaskList(TaskListEntry* entries, uint32_t capacity) {
  const std::vector<TaskListEntry> tasks = ReadTasks();
  if (entries == nullptr) return tasks.size();
  if (capacity == 0) return 0;

  std::fill_n(entries, capacity, TaskListEntry{});
  const uint32_t count = std::min<size_t>(tasks.size(), capacity - 1);
  std::copy_n(tasks.begin(), count, entries);
  return count;
}
