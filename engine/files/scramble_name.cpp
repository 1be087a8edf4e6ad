#include "engine/files/scramble_name.h"

#include <utility>

#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/paths.h"
#include "engine/walk.h"

namespace engine {

NTSTATUS ScrambleName(CEraseContext& context, HANDLE entry, std::wstring_view path) {
  constexpr std::pair<wchar_t, wchar_t> kAlphabets[] = {{L'0', L'9'}, {L'A', L'Z'}, {L'a', L'z'}};

  context.current_path = path;
  // In a walk, the folder that it has open is the entry's for certain.
  HANDLE folder = LocateEntry(context, path).root;
  base::UniqueHandle parent;
  if (!folder) {
    RETURN_IF_FAILED(OpenDirectory(&parent, ParentOf(path)));
    folder = parent.get();
  }

  std::wstring name{NameOf(path)};
  context.ReportPassEnd();
  for (const auto& [first, last] : kAlphabets) {
    for (wchar_t letter = first; letter <= last; ++letter) {
      name.assign(name.size(), letter);
      RenameEntry(entry, name, folder);
    }
    context.ReportPassEnd();
  }
  return STATUS_SUCCESS;
}

}  // namespace engine
