// The version numbers of program files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/nt.h"

enum VersionField { kMajor, kMinor, kBuild, kRevision };
using VersionNumbers = std::array<uint32_t, 4>;  // By VersionField.

struct PackedVersion {
  uint32_t major_minor_build = 0;  // 8, 8 and 16 bits.
  uint32_t revision = 0;           // 16 bits.

  bool operator==(const PackedVersion&) const = default;
};

PackedVersion PackVersion(const VersionNumbers& numbers);
VersionNumbers UnpackVersion(PackedVersion version);

// -1, 0 or 1.
int CompareVersion(PackedVersion a, PackedVersion b);

// The fields below the raised one begin anew: the revision at 1, the others at 0.
PackedVersion RaiseVersion(PackedVersion version, VersionField field, uint32_t by);

// "5.1.2600.0"
std::wstring FormatVersion(PackedVersion version);
std::optional<VersionNumbers> ParseVersion4(const std::wstring& text);

// S_OK; E_UNEXPECTED when the file has no version information; E_FAIL when it cannot be read.
HRESULT GetFileVersion(const std::wstring& path, PackedVersion& version);
HRESULT GetProductVersion(const std::wstring& path, PackedVersion& version);

// At most 119 characters of it.
std::optional<std::wstring> GetProductName(const std::wstring& path);
