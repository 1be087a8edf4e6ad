#include "src/dll/system/shared_text.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/handle.h"

namespace {

// A view is not refused everywhere when it is larger than its section, so the size is asked for.
size_t UsableSize(HANDLE section, const void* view) {
  SECTION_BASIC_INFORMATION info{};
  MEMORY_BASIC_INFORMATION region{};
  if (!NT_SUCCESS(NtQuerySection(section, SectionBasicInformation, &info, sizeof info, nullptr)) ||
      VirtualQuery(view, &region, sizeof region) == 0 || region.State != MEM_COMMIT) {
    return 0;
  }
  return static_cast<size_t>(std::min<uint64_t>(info.MaximumSize.QuadPart, region.RegionSize));
}

base::UniqueView MapWhole(HANDLE section) {
  return base::UniqueView{MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0)};
}

}  // namespace

bool WriteSharedText(const wchar_t* name, const wchar_t* text) {
  if (name == nullptr || text == nullptr) return false;
  const size_t size = (wcslen(text) + 1) * sizeof(wchar_t);

  base::UniqueHandle section{
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name)};
  if (!section) return false;
  const base::UniqueView view = MapWhole(section.get());
  if (!view || UsableSize(section.get(), view.get()) < size) return false;

  std::memcpy(view.get(), text, size);
  section.release();  // The reader may come long after this library was unloaded.
  return true;
}

std::wstring ReadSharedText(const wchar_t* name) {
  const base::UniqueHandle section{OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name)};
  if (!section) return {};
  const base::UniqueView view = MapWhole(section.get());
  if (!view) return {};
  const size_t size = UsableSize(section.get(), view.get());
  return base::ByteReader{base::AsBytes(view.get(), size)}.TerminatedTextAt(0);
}
