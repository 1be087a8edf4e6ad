// The host's lists of things to erase or to move: one text, with "|" between the entries.
#pragma once

#include <optional>
#include <string>

#include "base/lock.h"
#include "src/dll/jobs/urm.h"

inline constexpr wchar_t kListSeparator = L'|';
inline constexpr wchar_t kSharedMark = L'*';

// A list names files and folders. A stream of one would be overwritten and then fail as a file
// that cannot be removed, or be moved as a part of its file: such an entry is refused.
inline constexpr Outcome kNamesAStream{engine::kFailed, ERROR_INVALID_NAME};

enum class ListSyntax {
  kPaths,
  kPathsAndMarks,  // "*" marks a shared object, and a leading "@" a registry entry.
};

struct ListEntry {
  static constexpr size_t kMaxLength = 32764;

  size_t index = 0;   // Empty entries do not count.
  std::wstring text;  // As written, less any "*".
  std::wstring nt_path;
  bool is_folder = false;
  bool is_registry = false;
  bool is_shared = false;
  bool is_full_path = false;
  bool names_stream = false;  // "file:name", "file::$DATA", "folder:name"

  // Why the entry is not handed on at all, or success. A file or folder is named by its whole
  // path, or the prefix in front of it could make it name a drive or a device.
  Outcome refusal() const {
    if (text.size() > kMaxLength) return kPathTooLong;
    if (!is_registry && !is_full_path) return kNotAFullPath;
    if (names_stream) return kNamesAStream;
    return {};
  }
};

// A cursor that threads may share. The text must outlive it.
class TargetList {
 public:
  TargetList(const wchar_t* text, ListSyntax syntax)
      : text_(text), syntax_(syntax), cursor_(text) {}

  // Nothing at the end of the list.
  std::optional<ListEntry> NextListEntry();
  void Rewind();
  const wchar_t* cursor();

 private:
  const wchar_t* const text_;
  const ListSyntax syntax_;
  base::CriticalSection lock_;
  const wchar_t* cursor_;
  size_t next_index_ = 0;
};
