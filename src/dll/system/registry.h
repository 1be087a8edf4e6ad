// Single registry values. A null root means HKEY_LOCAL_MACHINE. After a failure the thread's last
// error tells why.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/handle.h"

// Matters on 64-bit Windows only.
enum class RegistryView { kDefault = 0, k32Bit = 1, k64Bit = 2 };

REGSAM AddRegistryViewFlag(REGSAM access, RegistryView view);

// Both give a Windows error, and refuse a path that cannot be handed on whole.
LSTATUS OpenRegistryKey(HKEY root, const std::wstring& path, REGSAM access, base::UniqueKey& key,
                        DWORD options = 0);
LSTATUS CreateRegistryKey(HKEY root, const std::wstring& path, REGSAM access, base::UniqueKey& key);

struct RegistryValue {
  DWORD type = REG_NONE;
  base::Bytes data;

  // The strings of a multi-string, up to the first empty one that is not the very first.
  std::vector<std::wstring> Strings() const;
};

LSTATUS QueryRegistryValue(HKEY key, const std::wstring& name, RegistryValue& value);

std::optional<RegistryValue> RegReadValue(HKEY root, const std::wstring& key,
                                          const std::wstring& name, RegistryView view = {});
std::optional<DWORD> RegReadDword(HKEY root, const std::wstring& key, const std::wstring& name,
                                  RegistryView view = {});
std::optional<std::wstring> RegReadString(HKEY root, const std::wstring& key,
                                          const std::wstring& name, RegistryView view = {});
std::optional<base::Bytes> RegReadBinary(HKEY root, const std::wstring& key,
                                         const std::wstring& name, RegistryView view = {});

// Fills the buffer with the value and zeros behind it; a number reads as "0x000000FF". False, with
// the buffer all zero, when the value cannot be read or does not fit with a terminator.
bool RegReadText(HKEY root, const std::wstring& key, const std::wstring& name,
                 std::span<wchar_t> buffer, RegistryView view = {});

// The writers create a missing key. An empty text or empty data deletes the value instead.
bool RegWriteValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
                   base::ByteSpan data, RegistryView view = {});
bool RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD number,
                   RegistryView view = {});
bool RegWriteString(HKEY root, const std::wstring& key, const std::wstring& name,
                    const std::wstring& text, RegistryView view = {});
bool RegWriteExpandString(HKEY root, const std::wstring& key, const std::wstring& name,
                          const std::wstring& text, RegistryView view = {});
// `texts` includes all its terminators.
bool RegWriteMultiString(HKEY root, const std::wstring& key, const std::wstring& name,
                         std::wstring_view texts, RegistryView view = {});
bool RegWriteBinary(HKEY root, const std::wstring& key, const std::wstring& name,
                    base::ByteSpan data, RegistryView view = {});

// True when the value is gone, also when it or its key never existed. (An overload of the system's
// function of this name.)
bool RegDeleteValue(HKEY root, const std::wstring& key, const std::wstring& name,
                    RegistryView view = {});

bool RegKeyExists(HKEY root, const std::wstring& key, REGSAM extra_access = 0,
                  RegistryView view = {});
bool RegValueExists(HKEY root, const std::wstring& key, const std::wstring& name,
                    REGSAM extra_access = 0, RegistryView view = {});

// Makes a Windows error the thread's last error and tells whether it is success.
bool Succeeded(LSTATUS error);
