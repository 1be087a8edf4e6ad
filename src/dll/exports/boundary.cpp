#include "src/dll/exports/boundary.h"

#include <memory>

wchar_t* NewHostText(std::wstring_view text) {
  auto copy = std::make_unique<wchar_t[]>(text.size() + 1);
  text.copy(copy.get(), text.size());
  return copy.release();
}

void FreeHostText(wchar_t* text) { std::default_delete<wchar_t[]>()(text); }
