#include "engine/files/scramble_name.h"

#include <utility>

#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/paths.h"

namespace engine {

NTSTATUS ScrambleName(CEraseContext& context, HANDLE entry, std::wstring_view path) {
  constexpr std::pair<wchar_t, wchar_t> kAlphabets[] = {{L'0', L'9'}, {L'A', L'Z'}, {L'a', L'z'}};

  context.current_path = path;
  base::UniqueHandle parent;
  RETURN_IF_FAILED(OpenDirectory(&parent, ParentOf(path)));

  std::wstring name{NameOf(path)};
  context.ReportPassEnd();
  for (const auto& [first, last] : kAlphabets) {
    for (wchar_t letter = first; letter <= last; ++letter) {
      name.assign(name.size(), letter);
      RenameEntry(entry, name, parent.get());
    }
    context.ReportPassEnd();
  }
  return STATUS_SUCCESS;
}

}  // namespace engine
