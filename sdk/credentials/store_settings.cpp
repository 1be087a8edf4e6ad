#include "sdk/credentials/store_settings.h"

#include "build_secrets.h"
#include "sdk/credentials/encryption.h"
#include "sdk/credentials/store_errors.h"
#include "sdk/foundation/templates.h"
#include "sdk/storage/native/registry_access.h"

namespace pwdmgr::settings {
namespace {

using basement::CUString;
using windows_system::CRegistryAccess;
using windows_system::CRegistryValue;

constexpr wchar_t kFilePathValue[] = L"PwdFile";
constexpr wchar_t kPublicKeyValue[] = L"PublicKey";
constexpr wchar_t kKeywordValue[] = L"Keyword";

CUString BaseKey() { return basement::GetEnvironmentString(L"ProcessRegistryBaseKey"); }

// A value that is absent, or is no text, reads as the empty text.
NTSTATUS ReadText(const wchar_t* name, CUString* text) {
  text->Clear();
  std::vector<CRegistryValue> values;
  RETURN_IF_FAILED(CRegistryAccess{}.EnumerateValues(HKEY_LOCAL_MACHINE, BaseKey(), &values));
  for (const CRegistryValue& value : values) {
    if (value.type() == REG_SZ && value.name().EqualsNoCase(name)) *text = value.GetText();
  }
  return STATUS_SUCCESS;
}

NTSTATUS WriteText(const wchar_t* name, const CUString& text) {
  return CRegistryAccess{}.WriteValue(HKEY_LOCAL_MACHINE, BaseKey(), CRegistryValue{name, text});
}

class KeywordCipher {
 public:
  explicit KeywordCipher(const CUString& public_key) {
    CUString key_text;
    key_text.AssignHex(kKeyPart, sizeof kKeyPart) += public_key;
    // A text that memory ran out for is empty, and must not become the key.
    if (key_text.GetLength() > public_key.GetLength()) cipher_.SetPassword(key_text.c_str());
  }

  bool Encrypt(const CUString& keyword, CUString* digits) {
    const base::ByteSpan plain = encryption::BytesOfText(keyword);
    base::Bytes encrypted(plain.size());
    uint32_t length = encrypted.size();
    return cipher_.Encrypt(plain.data(), length, kIvSeed, sizeof kIvSeed, encrypted.data(),
                           &length) == encryption::kOk &&
           !digits->AssignHex(encrypted.data(), length).IsEmpty();
  }

  bool Decrypt(const CUString& digits, CUString* keyword) {
    if (digits.GetLength() / 2 > kMaxKeywordLength * sizeof(wchar_t)) return false;
    uint16_t size = digits.GetLength() / 2;
    encryption::SecretBytes bytes(size);
    digits.ToBytes(bytes.data(), &size);
    uint32_t length = size;
    if (cipher_.Decrypt(bytes.data(), length, kIvSeed, sizeof kIvSeed, bytes.data(), &length) !=
        encryption::kOk) {
      return false;
    }
    *keyword = encryption::TextOfBytes(bytes);
    return true;
  }

 private:
  encryption::CAESCFB256 cipher_;
};

}  // namespace

bool HaveBaseKey() { return !BaseKey().IsEmpty(); }

NTSTATUS ReadFilePath(CUString* path) {
  if (!HaveBaseKey()) return kErrors.Unsuccessful(StoreError::kNoBaseKey);
  RETURN_IF_FAILED(ReadText(kFilePathValue, path));
  return path->IsEmpty() ? kErrors.Unsuccessful(StoreError::kNoFilePath) : STATUS_SUCCESS;
}

NTSTATUS WriteFilePath(const CUString& path) {
  if (NT_SUCCESS(WriteText(kFilePathValue, path))) return STATUS_SUCCESS;
  return kErrors.Unsuccessful(StoreError::kSettingNotWritten);
}

NTSTATUS ReadKeyword(CUString* keyword) {
  CUString public_key;
  CUString digits;
  if (!HaveBaseKey() || !NT_SUCCESS(ReadText(kPublicKeyValue, &public_key)) ||
      !NT_SUCCESS(ReadText(kKeywordValue, &digits)) || digits.IsEmpty()) {
    return kErrors.Fail(STATUS_INVALID_PARAMETER, StoreError::kNoKeyword);
  }
  if (KeywordCipher{public_key}.Decrypt(digits, keyword)) return STATUS_SUCCESS;
  return kErrors.Unsuccessful(StoreError::kCipherFailed);
}

NTSTATUS WriteKeyword(const CUString& keyword, const CUString& public_key) {
  if (keyword.IsEmpty() || keyword.GetLength() > kMaxKeywordLength) {
    return kErrors.InvalidParameter();
  }
  if (!HaveBaseKey()) return kErrors.Unsuccessful(StoreError::kNoBaseKey);

  CUString key = public_key;
  NTSTATUS status =
      key.IsEmpty() ? ReadText(kPublicKeyValue, &key) : WriteText(kPublicKeyValue, key);
  if (!NT_SUCCESS(status) && status != STATUS_NO_MORE_ENTRIES) return status;

  CUString digits;
  if (!KeywordCipher{key}.Encrypt(keyword, &digits)) {
    return kErrors.Unsuccessful(StoreError::kCipherFailed);
  }
  status = WriteText(kKeywordValue, digits);
  return NT_SUCCESS(status) ? status : kErrors.Fail(status, StoreError::kSettingNotWritten);
}

}  // namespace pwdmgr::settings
