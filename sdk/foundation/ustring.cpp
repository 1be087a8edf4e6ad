// CUString: its buffer, and searching, editing and comparing.
#include "sdk/foundation/ustring.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <utility>

#include "base/text.h"

namespace basement {
namespace {

// Every index must fit an int.
constexpr size_t kMaxLength = INT_MAX / sizeof(wchar_t);

wchar_t ToLower(wchar_t character) { return static_cast<wchar_t>(std::towlower(character)); }

bool SameNoCase(wchar_t a, wchar_t b) { return a == b || ToLower(a) == ToLower(b); }

TextRef UpToNul(const wchar_t* text, size_t count) {
  if (!text || count == 0) return {};
  size_t length = 0;
  while (length < count && text[length] != L'\0') ++length;
  return std::wstring_view{text, length};
}

int ToIndex(size_t position) {
  return position == std::wstring_view::npos ? CUString::kNotFound : static_cast<int>(position);
}

int ToIndex(std::wstring_view text, std::wstring_view::iterator match) {
  return match == text.end() ? CUString::kNotFound : static_cast<int>(match - text.begin());
}

int PlusOneIfFound(int index) { return index == CUString::kNotFound ? index : index + 1; }

}  // namespace

CUString& CUString::operator=(CUString&& other) noexcept {
  if (this == &other || free_ != other.free_) return Assign(other);
  ReleaseBuffer();
  buffer_ = std::exchange(other.buffer_, nullptr);
  length_ = std::exchange(other.length_, 0);
  return *this;
}

void CUString::ReleaseBuffer() {
  if (!buffer_) return;
  SecureZeroMemory(buffer_, length_ * sizeof(wchar_t));
  Free(std::exchange(buffer_, nullptr));
  length_ = 0;
}

bool CUString::SetSize(size_t length) {
  ReleaseBuffer();
  if (length > kMaxLength) return false;
  buffer_ = static_cast<wchar_t*>(Allocate((length + 1) * sizeof(wchar_t)));
  if (!buffer_) return false;
  length_ = length;
  std::fill_n(buffer_, length + 1, L'\0');
  return true;
}

CUString& CUString::Join(std::initializer_list<std::wstring_view> pieces) {
  size_t length = 0;
  for (const std::wstring_view piece : pieces) length += std::min(piece.size(), kMaxLength + 1);
  CUString joined{allocate_, free_};
  if (joined.SetSize(length)) {
    wchar_t* end = joined.buffer_;
    for (const std::wstring_view piece : pieces) end = std::ranges::copy(piece, end).out;
  }
  return *this = std::move(joined);
}

CUString& CUString::Splice(size_t index, size_t count, std::wstring_view text) {
  return Join({view().substr(0, index), text, view().substr(index + count)});
}

void CUString::MakeLower() { std::transform(buffer_, buffer_ + length_, buffer_, ToLower); }

CUString& CUString::AssignText(TextRef text) {
  return text.data() == buffer_ && text.size() == length_ ? *this : SetText(text);
}

CUString& CUString::SetText(TextRef text) {
  if (!text.missing()) return Join({text});
  Clear();
  return *this;
}

CUString& CUString::AssignCount(const wchar_t* text, size_t count) {
  return SetText(UpToNul(text, count));
}

CUString& CUString::AssignConcat(TextRef first, const wchar_t* second, size_t count) {
  return AssignConcatText(first, UpToNul(second, count));
}

CUString& CUString::AssignConcatText(TextRef first, TextRef second) {
  return second.empty() ? SetText(first) : Join({first, second});
}

CUString& CUString::AssignChar(wchar_t character) { return AssignCount(&character, 1); }

CUString& CUString::AssignUnicodeString(const UNICODE_STRING& text) {
  return SetText(text.Buffer ? TextRef{base::ToView(text)} : TextRef{});
}

CUString& CUString::AssignUnicodeStringByPointer(const UNICODE_STRING* text) {
  return text ? AssignUnicodeString(*text) : SetText({});
}

CUString& CUString::AppendText(TextRef text) { return text.empty() ? *this : Join({view(), text}); }

CUString& CUString::AppendCount(const wchar_t* text, size_t count) {
  return AppendText(UpToNul(text, count));
}

CUString& CUString::PrependText(TextRef text) {
  return text.empty() ? *this : Join({text, view()});
}

CUString& CUString::PrependCount(const wchar_t* text, size_t count) {
  return PrependText(UpToNul(text, count));
}

int CUString::Find(TextRef text, int start) const {
  return text.empty() || start < 0 ? kNotFound : ToIndex(view().find(text, start));
}

int CUString::ReverseFind(TextRef text) const {
  return text.empty() ? kNotFound : PlusOneIfFound(ToIndex(view().rfind(text)));
}

int CUString::FindNoCase(TextRef text) const {
  if (text.empty()) return kNotFound;
  return ToIndex(view(),
                 std::search(view().begin(), view().end(), text.begin(), text.end(), SameNoCase));
}

int CUString::ReverseFindNoCase(TextRef text) const {
  if (text.empty()) return kNotFound;
  const auto match =
      std::find_end(view().begin(), view().end(), text.begin(), text.end(), SameNoCase);
  return PlusOneIfFound(ToIndex(view(), match));
}

bool CUString::IsNumeric(bool allow_control_characters, bool allow_blanks) const {
  return buffer_ && std::ranges::all_of(view(), [&](wchar_t character) {
           if (character < L' ') return allow_control_characters;
           if (character == L' ') return allow_blanks;
           return character >= L'0' && character <= L'9';
         });
}

bool CUString::SplitAtNoCase(TextRef separator, CUString* left, CUString* right) const {
  const int index = FindNoCase(separator);
  CUString before;
  CUString behind;
  if (index != kNotFound) {
    before.AppendText(view().substr(0, index));
    behind.AppendText(view().substr(index + separator.size()));
  }
  if (left) *left = std::move(before);
  if (right) *right = std::move(behind);
  return index != kNotFound;
}

bool CUString::Split(TextRef separator, std::list<CUString>* pieces) const {
  if (IsEmpty() || !pieces) return false;
  for (size_t start = 0; start < length_;) {
    const int match = Find(separator, static_cast<int>(start));
    const size_t end = match == kNotFound ? length_ : match;
    if (end > start) pieces->emplace_back(view().substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool CUString::ReplaceAt(TextRef text, size_t index) {
  if (!text.missing() && index < length_) Splice(index, 1, text);
  return true;
}

bool CUString::Replace(TextRef replacement, TextRef search, bool all) {
  const auto for_each_piece = [&](const auto& take) {
    int start = 0;
    for (int match = Find(search, 0); match != kNotFound;
         match = all ? Find(search, start) : kNotFound) {
      take(view().substr(start, match - start));
      take(replacement);
      start = match + static_cast<int>(search.size());
    }
    take(view().substr(start));
  };
  uint64_t length = 0;
  for_each_piece([&](std::wstring_view piece) { length += piece.size(); });
  if (!Contains(search) || length == 0) return false;

  CUString result{allocate_, free_};
  if (length <= kMaxLength && result.SetSize(static_cast<size_t>(length))) {
    wchar_t* end = result.buffer_;
    for_each_piece([&](std::wstring_view piece) { end = std::ranges::copy(piece, end).out; });
  }
  *this = std::move(result);
  return !IsEmpty();
}

bool CUString::Remove(TextRef text, bool all) {
  const CUString search{text};  // The argument may lie in the buffer that is about to go.
  bool removed = false;
  while ((all || !removed) && Contains(search)) {
    Splice(IndexOf(search), search.GetLength(), {});
    removed = true;
  }
  return removed;
}

bool CUString::EqualsText(TextRef text) const {
  return !buffer_ == text.missing() && view() == text;
}

bool CUString::EqualsNoCase(TextRef text) const {
  return !buffer_ == text.missing() && CompareNoCase(view(), text) == 0;
}

int CUString::Order(const CUString& other) const {
  if (!buffer_ || !other.buffer_) return (buffer_ ? 1 : 0) - (other.buffer_ ? 1 : 0);
  return Compare(other);
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const auto [in_a, in_b] = std::ranges::mismatch(a, b, SameNoCase);
  const int from_a = in_a == a.end() ? -1 : ToLower(*in_a);
  const int from_b = in_b == b.end() ? -1 : ToLower(*in_b);
  return from_a - from_b;
}

}  // namespace basement
