#include "src/dll/system/shared_text.h"

#include <algorithm>
#include <map>
#include <new>

#include "base/bytes.h"
#include "base/handle.h"
#include "base/lock.h"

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

base::UniqueView MapWhole(HANDLE section, DWORD access) {
  return base::UniqueView{MapViewOfFile(section, access, 0, 0, 0)};
}

// One handle for each section that this library wrote, so that the section lives as long as the
// library is loaded, and no longer.
class HeldSections {
 public:
  // Keeps the handle, unless one of the section is kept already. Without the memory for that, the
  // section stays until the process ends, and the written text with it.
  void Keep(const wchar_t* name, base::UniqueHandle section) noexcept {
    const base::ScopedLock lock{lock_};
    try {
      held_.try_emplace(name, std::move(section));
    } catch (const std::bad_alloc&) {
      static_cast<void>(section.release());
    }
  }

 private:
  base::CriticalSection lock_;
  std::map<std::wstring, base::UniqueHandle> held_;
};

HeldSections held_sections;

}  // namespace

bool WriteSharedText(const wchar_t* name, const wchar_t* text) {
  if (name == nullptr || text == nullptr) return false;
  const size_t size = (wcslen(text) + 1) * sizeof(wchar_t);

  base::UniqueHandle section{
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name)};
  if (!section) return false;
  const base::UniqueView view = MapWhole(section.get(), FILE_MAP_ALL_ACCESS);
  if (!view || UsableSize(section.get(), view.get()) < size) return false;

  std::memcpy(view.get(), text, size);
  held_sections.Keep(name, std::move(section));
  return true;
}

// A section that an elevated process made may be readable, but not writable, to others.
std::wstring ReadSharedText(const wchar_t* name) {
  const base::UniqueHandle section{OpenFileMappingW(FILE_MAP_READ | SECTION_QUERY, FALSE, name)};
  if (!section) return {};
  const base::UniqueView view = MapWhole(section.get(), FILE_MAP_READ);
  if (!view) return {};
  const size_t size = UsableSize(section.get(), view.get());
  return base::ByteReader{base::AsBytes(view.get(), size)}.TerminatedTextAt(0);
}
