#include "engine/text_list.h"

#include <memory>

namespace engine {
namespace {

using OwnedText = std::unique_ptr<wchar_t[]>;

void ReleaseText(void* text) { OwnedText::deleter_type{}(static_cast<wchar_t*>(text)); }

}  // namespace

TextList::TextList() : array(ReleaseText) {}

void TextList::AppendCopy(std::wstring_view text) {
  OwnedText copy = std::make_unique<wchar_t[]>(text.size() + 1);
  text.copy(copy.get(), text.size());
  Append(copy.get());
  static_cast<void>(copy.release());
}

const wchar_t* TextAt(const kvsdk::array& list, int32_t index) {
  const auto* const text = static_cast<const wchar_t*>(list.GetAt(index));
  return text ? text : L"";
}

}  // namespace engine
