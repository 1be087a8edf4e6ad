#pragma once

#include <list>
#include <map>

#include "sdk/foundation/ustring.h"

namespace pwdmgr {

using basement::CUString;

// The account for one share. The store keeps its password apart.
struct CPwdRecord {
  void Clear() { *this = {}; }
  void SetPath(const CUString& value) { path = value; }
  void SetUser(const CUString& value) { user = value; }
  void SetText(const CUString& value) { text = value; }
  void AddString(const CUString& value) {
    if (!value.IsEmpty()) strings.push_back(value);
  }
  bool IsValid() const { return !path.IsEmpty() && !user.IsEmpty(); }

  // Whether the record's path is the target's beginning, in whole components and whatever the case.
  // "server\share" and "\server\share" serve every form of a network path; "\\server\share" serves
  // only that form. The target must stay on the record's share also as the system folds "." and
  // ".." in it, since that is what is opened: `opened` is its NT form.
  bool Serves(std::wstring_view target, std::wstring_view opened) const;
  // The same, translating the target itself.
  bool Serves(std::wstring_view target) const;

  uint32_t index = 0;  // 0 until it is stored
  CUString path;
  CUString user;  // "domain\name", "name@domain" or "name"
  // The store keeps these two without reading anything into them.
  CUString text;
  std::list<CUString> strings;
};

// Both by index.
struct Credentials {
  // False while a record lacks its password, or a password its record.
  bool IsComplete() const { return records.size() == passwords.size(); }

  std::map<uint32_t, CPwdRecord> records;
  std::map<uint32_t, CUString> passwords;
};

inline constexpr std::wstring_view kNtUncPrefix = L"\\??\\UNC\\";

}  // namespace pwdmgr
