#include "src/dll/system/file_version.h"

#include <algorithm>
#include <cwchar>

#include "base/bytes.h"
#include "base/text.h"

namespace {

class VersionResource {
 public:
  HRESULT Load(const std::wstring& path) {
    DWORD unused = 0;
    block_.resize(GetFileVersionInfoSizeW(path.c_str(), &unused));
    if (block_.empty()) return E_UNEXPECTED;
    return GetFileVersionInfoW(path.c_str(), 0, block_.size(), block_.data()) ? S_OK : E_FAIL;
  }

  // No bytes when there is no such item. The system counts a text in characters.
  base::ByteReader Query(const std::wstring& item, size_t unit = 1) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block_.data(), item.c_str(), &value, &length)) return base::ByteReader{{}};
    const size_t offset = static_cast<uint8_t*>(value) - block_.data();
    return base::ByteReader{base::ByteReader{block_}.BytesAt(offset, uint64_t{length} * unit)};
  }

 private:
  base::Bytes block_;
};

HRESULT ReadVersion(const std::wstring& path, DWORD VS_FIXEDFILEINFO::*high,
                    DWORD VS_FIXEDFILEINFO::*low, PackedVersion& version) {
  version = {};
  VersionResource resource;
  if (const HRESULT result = resource.Load(path); FAILED(result)) return result;
  base::ByteReader reader = resource.Query(L"\\");
  const auto fixed = reader.Read<VS_FIXEDFILEINFO>();
  if (!reader.ok()) return E_FAIL;
  version = PackVersion(
      {HIWORD(fixed.*high), LOWORD(fixed.*high), HIWORD(fixed.*low), LOWORD(fixed.*low)});
  return S_OK;
}

}  // namespace

PackedVersion PackVersion(const VersionNumbers& numbers) {
  const WORD major_minor = MAKEWORD(numbers[kMinor], numbers[kMajor]);
  return {static_cast<uint32_t>(MAKELONG(numbers[kBuild], major_minor)),
          LOWORD(numbers[kRevision])};
}

VersionNumbers UnpackVersion(PackedVersion version) {
  const WORD major_minor = HIWORD(version.major_minor_build);
  return {HIBYTE(major_minor), LOBYTE(major_minor), LOWORD(version.major_minor_build),
          LOWORD(version.revision)};
}

int CompareVersion(PackedVersion a, PackedVersion b) {
  if (a == b) return 0;
  return UnpackVersion(a) < UnpackVersion(b) ? -1 : 1;
}

PackedVersion RaiseVersion(PackedVersion version, VersionField field, uint32_t by) {
  VersionNumbers numbers = UnpackVersion(version);
  numbers[field] += by;
  std::fill(numbers.begin() + field + 1, numbers.end(), 0);
  if (field != kRevision) numbers[kRevision] = 1;
  return PackVersion(numbers);
}

std::wstring FormatVersion(PackedVersion version) {
  const auto [major, minor, build, revision] = UnpackVersion(version);
  return base::Format(L"%lu.%lu.%lu.%lu", major, minor, build, revision);
}

std::optional<VersionNumbers> ParseVersion4(const std::wstring& text) {
  constexpr int kAnyBase = 0;
  VersionNumbers numbers{};
  const wchar_t* at = text.c_str();
  for (uint32_t& number : numbers) {
    if (&number != &numbers.front() && *at++ != L'.') return std::nullopt;
    wchar_t* end = nullptr;
    number = wcstol(at, &end, kAnyBase);
    if (end == at) return std::nullopt;
    at = end;
  }
  return numbers;
}

HRESULT GetFileVersion(const std::wstring& path, PackedVersion& version) {
  return ReadVersion(path, &VS_FIXEDFILEINFO::dwFileVersionMS, &VS_FIXEDFILEINFO::dwFileVersionLS,
                     version);
}

HRESULT GetProductVersion(const std::wstring& path, PackedVersion& version) {
  return ReadVersion(path, &VS_FIXEDFILEINFO::dwProductVersionMS,
                     &VS_FIXEDFILEINFO::dwProductVersionLS, version);
}

std::optional<std::wstring> GetProductName(const std::wstring& path) {
  constexpr size_t kMaxLength = 119;
  VersionResource resource;
  if (FAILED(resource.Load(path))) return std::nullopt;

  base::ByteReader translation = resource.Query(L"\\VarFileInfo\\Translation");
  const auto language = translation.Read<WORD>();
  const auto code_page = translation.Read<WORD>();
  base::ByteReader name =
      resource.Query(base::Format(L"\\StringFileInfo\\%04x%04x\\ProductName", language, code_page),
                     sizeof(wchar_t));
  if (name.size() == 0) return std::nullopt;
  return name.TerminatedTextAt(0).substr(0, kMaxLength);
}
