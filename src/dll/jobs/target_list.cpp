#include "src/dll/jobs/target_list.h"

#include "src/dll/system/paths.h"

namespace {

ListEntry ParseEntry(std::wstring_view written, ListSyntax syntax) {
  ListEntry entry;
  entry.text = written;
  if (syntax == ListSyntax::kPathsAndMarks) {
    entry.is_shared = std::erase(entry.text, kSharedMark) > 0;
    entry.is_registry = entry.text.starts_with(L'@');
  }
  entry.is_folder = entry.text.ends_with(L'\\');
  entry.is_full_path = IsFullPath(entry.text);
  entry.nt_path = entry.text.starts_with(L"\\\\") ? MakeNtPath(entry.text)
                                                  : std::wstring{kNtPrefix} + entry.text;
  return entry;
}

}  // namespace

std::optional<ListEntry> TargetList::NextListEntry() {
  const base::ScopedLock lock{lock_};
  while (*cursor_ != L'\0') {
    const wchar_t* const begin = cursor_;
    while (*cursor_ != L'\0' && *cursor_ != kListSeparator) ++cursor_;
    ListEntry entry = ParseEntry({begin, cursor_}, syntax_);
    if (*cursor_ == kListSeparator) ++cursor_;
    if (entry.text.empty()) continue;
    entry.index = next_index_++;
    return entry;
  }
  return std::nullopt;
}

void TargetList::Rewind() {
  const base::ScopedLock lock{lock_};
  cursor_ = text_;
  next_index_ = 0;
}

const wchar_t* TargetList::cursor() {
  const base::ScopedLock lock{lock_};
  return cursor_;
}
