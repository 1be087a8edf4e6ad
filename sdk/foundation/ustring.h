// The string of the system library.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <list>
#include <string>
#include <string_view>

#include "base/nt.h"

namespace basement {

class CUString;

// A text argument: a literal, a pointer that may be null, a standard string or view, or a CUString.
// A null pointer, `{}` and a CUString without buffer are "missing", which is also empty.
class TextRef : public std::wstring_view {
 public:
  constexpr TextRef() = default;
  constexpr TextRef(const wchar_t* text) : TextRef(text ? std::wstring_view{text} : TextRef{}) {}
  constexpr TextRef(std::wstring_view text) : std::wstring_view(text) {}
  TextRef(const std::wstring& text) : std::wstring_view(text) {}
  TextRef(const CUString& text);

  constexpr bool missing() const { return data() == nullptr; }
};

template <typename T>
concept TextLike = std::convertible_to<const T&, TextRef>;

// A whole number, as opposed to a truth value or a character.
template <typename T>
concept Number = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, wchar_t> &&
                 !std::same_as<T, char>;

struct TimeRecord {
  int32_t second = 0;
  int32_t minute = 0;
  int32_t hour = 0;
  int32_t day = 0;
  int32_t month = 0;  // 1 to 12
  int32_t year = 0;   // with its century
  int32_t unused[3] = {};

  static TimeRecord From(const SYSTEMTIME& time);
  static TimeRecord From(const TIME_FIELDS& time);
  bool operator==(const TimeRecord&) const = default;
};

enum class Radix { kDecimal, kHexadecimal, kOctal };
enum class Padding { kZeros, kBlanks };

// UTF-16 text in a buffer of exactly its size, which is wiped when it is given back. Counts and
// indexes are in 16-bit units.
//
// Running out of memory does not throw: it leaves the string empty, never cut short. An argument
// may lie in the string's own buffer. An empty search text is found nowhere.
//
// Literals, std::wstring and std::wstring_view convert to a CUString, a CUString converts to a
// std::wstring_view, and ==, + and += take any of them.
class CUString {
 public:
  using AllocateCallback = void* (*)(size_t size);
  using FreeCallback = void (*)(void* memory);
  static constexpr int kNotFound = -1;
  static constexpr char kOemLocale[] = ".OCP";

  CUString() = default;
  CUString(AllocateCallback allocate, FreeCallback free) : allocate_(allocate), free_(free) {}
  // The callbacks stay with a string for life: copies and moves carry the text only.
  CUString(const CUString& other) { Assign(other); }
  CUString(CUString&& other) noexcept { *this = std::move(other); }
  CUString(const wchar_t* text) { SetText(text); }
  CUString(const std::wstring& text) { SetText(text); }
  CUString(std::wstring_view text) { SetText(text); }
  CUString(const wchar_t* text, size_t count) { AppendCount(text, count); }
  explicit CUString(const char* oem_text) { AssignAnsi(oem_text); }
  explicit CUString(const UNICODE_STRING& text) { AssignUnicodeString(text); }
  explicit CUString(const UNICODE_STRING* text) { AssignUnicodeStringByPointer(text); }
  explicit CUString(const SYSTEMTIME& time) { AssignSystemTime(time); }
  explicit CUString(const TimeRecord& time) { AssignTime(time); }
  explicit CUString(std::same_as<bool> auto value) { AssignBool(value); }
  explicit CUString(Number auto value) { AssignNumber(value); }
  virtual ~CUString() { ReleaseBuffer(); }

  CUString& operator=(const CUString& other) { return Assign(other); }
  CUString& operator=(CUString&& other) noexcept;

  // The text. c_str() is never null; data() is null while there is no buffer.
  const wchar_t* c_str() const { return buffer_ ? buffer_ : L""; }
  const wchar_t* data() const { return buffer_; }
  wchar_t* data() { return buffer_; }
  std::wstring_view view() const { return {buffer_, length_}; }
  std::wstring str() const { return {c_str(), length_}; }
  operator std::wstring_view() const { return view(); }

  size_t GetLength() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  void Clear() { ReleaseBuffer(); }
  // A text of that many zero characters, to be filled through data().
  bool SetSize(size_t length);
  void MakeLower();

  // Assigning. A missing text leaves the string without buffer.
  CUString& Assign(const CUString& other) { return AssignText(other); }
  // Does nothing when it is given the string's own text.
  CUString& AssignText(TextRef text);
  CUString& SetText(TextRef text);
  // At most `count` characters, up to a NUL.
  CUString& AssignCount(const wchar_t* text, size_t count);
  CUString& AssignConcat(TextRef first, const wchar_t* second, size_t count);
  CUString& AssignConcatText(TextRef first, TextRef second);
  CUString& AssignChar(wchar_t character);
  CUString& AssignBool(bool value) { return SetText(value ? L"true" : L"false"); }
  CUString& AssignUnicodeString(const UNICODE_STRING& text);
  CUString& AssignUnicodeStringByPointer(const UNICODE_STRING* text);
  CUString& AssignUInt64(uint64_t value);
  CUString& AssignInt64(int64_t value);
  CUString& AssignUInt(unsigned int value) { return AssignNumber(value); }
  CUString& AssignLong(long value) { return AssignNumber(value); }
  CUString& AssignULong(unsigned long value) { return AssignNumber(value); }
  CUString& AssignInt(int value) { return AssignNumber(value); }
  CUString& AssignUShort(uint16_t value) { return AssignNumber(value); }
  CUString& AssignShort(int16_t value) { return AssignNumber(value); }
  template <Number T>
  CUString& AssignNumber(T value) {
    return std::is_signed_v<T> ? AssignInt64(value) : AssignUInt64(value);
  }

  // Appending and prepending. An empty text changes nothing.
  CUString& AppendText(TextRef text);
  CUString& AppendString(const CUString& text) { return AppendText(text); }
  CUString& AppendCount(const wchar_t* text, size_t count);
  CUString& PrependText(TextRef text);
  CUString& PrependString(const CUString& text) { return PrependText(text); }
  CUString& PrependCount(const wchar_t* text, size_t count);
  CUString& AddText(TextRef text) { return AppendText(text); }
  CUString& AddString(const CUString& text) { return AppendText(text); }
  CUString& AddChar(wchar_t character) { return AppendCount(&character, 1); }
  CUString& AddUInt64(uint64_t value) { return AddNumber(value); }
  CUString& AddInt64(int64_t value) { return AddNumber(value); }
  CUString& AddUInt(unsigned int value) { return AddNumber(value); }
  CUString& AddLong(long value) { return AddNumber(value); }
  CUString& AddULong(unsigned long value) { return AddNumber(value); }
  CUString& AddInt(int value) { return AddNumber(value); }
  CUString& AddUShort(uint16_t value) { return AddNumber(value); }
  CUString& AddShort(int16_t value) { return AddNumber(value); }
  CUString& AddNumber(Number auto value) { return AppendText(CUString{value}); }
  CUString& operator+=(TextRef text) { return AppendText(text); }
  CUString& operator+=(wchar_t character) { return AddChar(character); }

  // Multi-byte text, up to a NUL. The end of a locale's name gives the code page: ".OCP", ".ACP"
  // or a number such as ".1252".
  CUString& AssignMultiByte(const char* bytes, size_t size, const char* locale);
  CUString& AssignMultiByteText(const char* text, const char* locale);
  CUString& AppendMultiByte(const char* bytes, size_t size, const char* locale);
  CUString& AppendMultiByteText(const char* text, const char* locale);
  CUString& AssignAnsi(const char* text) { return AssignMultiByteText(text, kOemLocale); }
  CUString& AddAnsi(const char* text) { return AppendMultiByteText(text, kOemLocale); }

  // Two lower-case digits a byte.
  CUString& AssignHex(const void* bytes, uint16_t count);
  // The way back. `size` is the buffer's size, and afterwards the number of bytes written. What is
  // no hexadecimal digit counts as 0.
  void ToBytes(uint8_t* bytes, uint16_t* size) const;

  // At least `width` characters. Only a decimal number is signed.
  CUString& FormatNumber(uint32_t value, uint16_t width, Padding padding, Radix radix);
  // A fill of 0 pads with zeros. The digits of any other are put before those of the width.
  CUString& FormatNumberFill(uint32_t value, uint16_t width, uint16_t fill, Radix radix);
  CUString& AppendNumber(uint32_t value, uint16_t width, Padding padding, Radix radix);
  CUString& AppendNumberFill(uint32_t value, uint16_t width, uint16_t fill, Radix radix);

  // Times, in the form 2009-03-05T07:08:09.
  CUString& AssignTime(const TimeRecord& time);
  CUString& AssignSystemTime(const SYSTEMTIME& time) { return AssignTime(TimeRecord::From(time)); }
  // False, and a zero record, unless all six parts are there.
  bool ParseIsoTime(TimeRecord* time) const;

  // Searching. The reverse forms give the index of the last occurrence plus one, so a string ends
  // with a character when the answer is its length.
  int Find(TextRef text, int start) const;
  int IndexOf(TextRef text) const { return Find(text, 0); }
  int ReverseFind(TextRef text) const;
  bool Contains(TextRef text) const { return IndexOf(text) != kNotFound; }
  bool StartsWith(TextRef text) const { return IndexOf(text) == 0; }
  int FindNoCase(TextRef text) const;
  int ReverseFindNoCase(TextRef text) const;
  bool ContainsNoCase(TextRef text) const { return FindNoCase(text) != kNotFound; }
  bool StartsWithNoCase(TextRef text) const { return FindNoCase(text) == 0; }
  // Only digits and what is allowed beside them. False without buffer.
  bool IsNumeric(bool allow_control_characters, bool allow_blanks) const;

  // What stands before and behind the first separator. False, and both empty, without one.
  bool SplitAtNoCase(TextRef separator, CUString* left, CUString* right) const;
  // Appends the pieces that are not empty. False for an empty string.
  bool Split(TextRef separator, std::list<CUString>* pieces) const;
  // Puts the text in place of one character. Always true.
  bool ReplaceAt(TextRef text, size_t index);
  // Replaces the first occurrence or all. False, with nothing changed, when there is none or the
  // result would be empty.
  bool Replace(TextRef replacement, TextRef search, bool all);
  // With `all`, the occurrences that a removal forms go too. False when there was none.
  bool Remove(TextRef text, bool all);

  // Puts the value in place of the first "$TEMPL:(name)", whatever its case. The name may be given
  // with the brackets. See also templates.h.
  static void ReplaceTemplate(CUString* text, TextRef name, TextRef value);
  static void ReplaceTemplateNumber(CUString* text, TextRef name, uint32_t value, uint16_t width,
                                    Padding padding);

  // These tell a missing text from an empty one: it equals only another missing one and sorts
  // first. The operator == does not.
  bool Equals(const CUString& other) const { return Order(other) == 0; }
  bool NotEquals(const CUString& other) const { return !Equals(other); }
  bool EqualsText(TextRef text) const;
  bool EqualsNoCase(TextRef text) const;
  bool EqualsNoCaseText(TextRef text) const { return EqualsNoCase(text); }
  bool IsLess(const CUString& other) const { return Order(other) < 0; }
  bool IsGreater(const CUString& other) const { return Order(other) > 0; }
  bool IsLessOrEqual(const CUString& other) const { return Order(other) <= 0; }
  bool IsGreaterOrEqual(const CUString& other) const { return Order(other) >= 0; }
  bool operator<(const CUString& other) const { return IsLess(other); }
  bool operator==(const TextLike auto& text) const { return Compare(TextRef(text)) == 0; }

 protected:
  // Negative, 0 or positive, by unsigned 16-bit units.
  virtual int Compare(std::wstring_view text) const { return view().compare(text); }

 private:
  void* Allocate(size_t size) const { return allocate_(size); }
  void Free(void* memory) const { free_(memory); }
  void ReleaseBuffer();
  // Becomes the pieces in a row.
  CUString& Join(std::initializer_list<std::wstring_view> pieces);
  CUString& Splice(size_t index, size_t count, std::wstring_view text);
  CUString& AssignPadded(uint32_t value, uint64_t width, Padding padding, Radix radix);
  int Order(const CUString& other) const;

  size_t length_ = 0;
  wchar_t* buffer_ = nullptr;
  AllocateCallback allocate_ = std::malloc;
  FreeCallback free_ = std::free;
};

inline TextRef::TextRef(const CUString& text) : std::wstring_view(text.view()) {}

template <TextLike A, TextLike B>
requires std::derived_from<A, CUString> || std::derived_from<B, CUString> CUString
operator+(const A& a, const B& b) {
  CUString sum;
  sum.AssignConcatText(a, b);
  return sum;
}

// Negative, 0 or positive, as the lower-case forms compare.
int CompareNoCase(std::wstring_view a, std::wstring_view b);

// Orders and compares without regard to case; made to be the key of a map.
class CUStringCaseInsensitive : public CUString {
 public:
  using CUString::CUString;
  CUStringCaseInsensitive() = default;
  CUStringCaseInsensitive(const CUString& text) : CUString(text) {}

  CUString& AssignChecked(const CUString& other) { return Assign(other); }
  bool operator==(const TextLike auto& text) const { return Compare(TextRef(text)) == 0; }

 protected:
  int Compare(std::wstring_view text) const override { return CompareNoCase(view(), text); }
};

// A status as traces and messages show it: eight lower-case hexadecimal digits.
CUString StatusText(NTSTATUS status);

}  // namespace basement
