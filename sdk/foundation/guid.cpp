#include "sdk/foundation/guid.h"

#include "base/handle.h"
#include "base/text.h"

namespace basement {
namespace {

constexpr HRESULT kFailed = 1;

}  // namespace

HRESULT CGuidGen::Create(GUID* guid) {
  if (!guid) return kFailed;
  *guid = {};
  UNICODE_STRING library_name;
  RtlInitUnicodeString(&library_name, L"OLE32.DLL");
  base::UniqueModule library;
  if (!NT_SUCCESS(LdrLoadDll(nullptr, nullptr, &library_name, library.put()))) return kFailed;
  const auto create = base::FindFunction<HRESULT WINAPI(GUID*)>(library.get(), "CoCreateGuid");
  return create ? create(guid) : kFailed;
}

HRESULT CGuidGen::CreateString(CUString* text) {
  if (!text) return kFailed;
  text->Clear();
  GUID guid;
  const HRESULT result = Create(&guid);
  if (result == S_OK) ToString(guid, text);
  return result;
}

HRESULT CGuidGen::CreateStringBuffer(wchar_t* buffer, uint32_t* length) {
  if (!length) return kFailed;
  const uint32_t capacity = std::exchange(*length, kBareLength);
  if (!buffer || capacity < kBareLength) return kFailed;
  CUString text;
  if (CreateString(&text) != S_OK || text.IsEmpty()) return kFailed;
  text.view().copy(buffer, kBareLength, 1);
  if (capacity > kBareLength) buffer[kBareLength] = L'\0';
  return S_OK;
}

bool CGuidGen::ToString(const GUID& guid, CUString* text) {
  if (!text) return true;
  text->Clear();
  UNICODE_STRING converted{};
  if (!NT_SUCCESS(RtlStringFromGUID(guid, &converted))) return true;
  text->AssignUnicodeString(converted);
  RtlFreeUnicodeString(&converted);
  return text->IsEmpty();
}

bool CGuidGen::FromString(TextRef text, GUID* guid) {
  if (!guid) return true;
  *guid = {};
  CUString braced{text};
  if (!braced.Contains(L"{")) braced.PrependText(L"{");
  if (!braced.Contains(L"}")) braced += L"}";
  UNICODE_STRING counted;
  GUID parsed;
  if (braced.GetLength() != kBareLength + 2 ||
      !NT_SUCCESS(base::ToUnicodeString(braced, &counted)) ||
      !NT_SUCCESS(RtlGUIDFromString(&counted, &parsed))) {
    return true;
  }
  *guid = parsed;
  return false;
}

}  // namespace basement
