#include "src/dll/jobs/target_list.h"

#include "src/dll/system/paths.h"

namespace {

// Whether a colon follows the drive, if the path has one.
bool NamesStream(std::wstring_view nt_path) {
  if (!nt_path.starts_with(kNtPrefix)) return false;
  std::wstring_view rest = nt_path.substr(kNtPrefix.size());
  if (rest.size() >= 2 && rest[1] == L':') rest.remove_prefix(2);
  return rest.find(L':') != rest.npos;
}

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
  entry.names_stream = !entry.is_registry && NamesStream(entry.nt_path);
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
