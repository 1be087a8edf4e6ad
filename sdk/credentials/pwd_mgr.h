// The process's store of accounts and passwords for network shares.
#pragma once

#include <functional>

#include "base/lock.h"
#include "sdk/credentials/credential_file.h"
#include "sdk/credentials/pwd_record.h"
#include "sdk/foundation/codes.h"
#include "sdk/foundation/singleton.h"

namespace pwdmgr {

// For any thread. A record argument must be valid, and its index selects the entry. Lists and
// strings for results are emptied first; lists get copies, in the order of their indexes.
class CPwdMgr {
 public:
  using Records = std::list<CPwdRecord>;

  static CPwdMgr& Instance() { return basement::Singleton<CPwdMgr>::Instance(); }

  int32_t GetLastErrorCode() const;
  CUString& GetLastErrorText(CUString* text) const;

  // Loads the file that the settings name, unless it is loaded and `force` is false.
  NTSTATUS Initialize(bool force);
  // What was read before a failure stays in the store.
  NTSTATUS Load(const CUString& path, const CUString& keyword);
  // Writes the file and the settings. A file that exists must be the one last loaded. The next
  // Initialize loads the file again, with new indexes.
  NTSTATUS Save(const CUString& path, const CUString& keyword);

  // The records that serve the target; STATUS_OBJECT_NAME_NOT_FOUND when there is none.
  NTSTATUS FindByPath(const CUString& target, Records* found) const;
  // The records whose path, user or text is this one, whatever its case. There may be none.
  NTSTATUS FindByField(const CUString& path, Records* found) const;
  NTSTATUS FindByUser(const CUString& user, Records* found) const;
  NTSTATUS FindByText(const CUString& text, Records* found) const;
  NTSTATUS GetRecords(Records* all) const;
  NTSTATUS GetRecord(uint32_t index, CPwdRecord* record) const;

  // Null on failure. Valid until the next load, or until the password is replaced or removed.
  const wchar_t* GetPassword(const CPwdRecord& record) const;
  NTSTATUS GetPasswordCopy(const CPwdRecord& record, CUString* password) const;

  // A password is never empty. AddRecord gives the record an index that is not in use.
  NTSTATUS AddRecord(CPwdRecord* record, const CUString& password);
  NTSTATUS ReplaceRecord(const CPwdRecord& record);
  NTSTATUS ReplaceRecordAndPassword(const CPwdRecord& record, const CUString& password);
  NTSTATUS RemoveRecord(const CPwdRecord& record);

  // While the store is loaded, this gives the empty text.
  NTSTATUS ReadFilePath(CUString* path) const;
  NTSTATUS ReadKeyword(CUString* keyword) const;
  NTSTATUS WriteKeyword(const CUString& keyword, const CUString& public_key);
  NTSTATUS CheckKeyword(const CUString& keyword) const;

  // Keeps other threads out, so that indexes hold across several calls.
  base::ScopedLock Hold() const { return base::ScopedLock{lock_}; }
  // Whether the calling thread is inside Load or Save.
  bool IsUsingFile() const;

 private:
  friend basement::Singleton<CPwdMgr>;

  CPwdMgr() = default;
  ~CPwdMgr() = default;

  NTSTATUS CheckReady() const;
  NTSTATUS CheckArgument(const CPwdRecord& record) const;
  NTSTATUS Select(const std::function<bool(const CPwdRecord&)>& wanted, Records* found) const;
  NTSTATUS FindEqual(CUString CPwdRecord::*field, const CUString& value, Records* found) const;
  NTSTATUS FindPassword(const CPwdRecord& record, const CUString** password) const;
  NTSTATUS UseFile(const std::function<NTSTATUS()>& work);

  mutable base::CriticalSection lock_;
  NTSTATUS load_status_ = basement::SdkStatus::kNotOpen;
  Credentials credentials_;
  FileDigest file_digest_ = {};
  bool using_file_ = false;
};

}  // namespace pwdmgr
