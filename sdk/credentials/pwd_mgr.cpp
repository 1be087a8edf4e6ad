#include "sdk/credentials/pwd_mgr.h"

#include "base/scope_exit.h"
#include "sdk/credentials/credential_format.h"
#include "sdk/credentials/store_errors.h"
#include "sdk/credentials/store_settings.h"
#include "sdk/storage/native/nt_path.h"

namespace pwdmgr {

using basement::CErrorInformation;
using basement::ErrorCode;

int32_t CPwdMgr::GetLastErrorCode() const { return CErrorInformation::Instance().GetErrorCode(); }

CUString& CPwdMgr::GetLastErrorText(CUString* text) const {
  return CErrorInformation::Instance().GetErrorText(text);
}

NTSTATUS CPwdMgr::Initialize(bool force) {
  const auto hold = Hold();
  if (load_status_ == STATUS_SUCCESS && !force) return STATUS_SUCCESS;
  load_status_ = STATUS_UNSUCCESSFUL;

  CUString path;
  CUString keyword;
  RETURN_IF_FAILED(ReadFilePath(&path));
  RETURN_IF_FAILED(ReadKeyword(&keyword));
  return Load(path, keyword);
}

NTSTATUS CPwdMgr::Load(const CUString& path, const CUString& keyword) {
  if (path.IsEmpty() || keyword.IsEmpty()) return kErrors.InvalidParameter();
  const auto hold = Hold();
  credentials_ = {};
  load_status_ = UseFile([&] {
    base::Bytes file;
    RETURN_IF_FAILED(ReadCredentialFile(path, &file));
    if (file.empty()) return kErrors.SystemCall(STATUS_INVALID_PARAMETER);
    RETURN_IF_FAILED(CheckFileFrame(file, keyword));
    file_digest_ = checksum::CMD5CS::Of(file);
    return DecodeFile(file, keyword, &credentials_);
  });
  return load_status_;
}

NTSTATUS CPwdMgr::Save(const CUString& path, const CUString& keyword) {
  if (path.IsEmpty() || keyword.IsEmpty() || keyword.GetLength() > settings::kMaxKeywordLength) {
    return kErrors.InvalidParameter();
  }
  const auto hold = Hold();
  if (credentials_.records.empty()) return kErrors.NotOpen();
  RETURN_IF_FAILED(CheckReady());

  load_status_ = basement::SdkStatus::kNotOpen;
  return UseFile([&] {
    base::Bytes file;
    RETURN_IF_FAILED(EncodeFile(credentials_, keyword, &file));
    RETURN_IF_FAILED(WriteCredentialFile(path, file, file_digest_));
    if (settings::HaveBaseKey()) RETURN_IF_FAILED(settings::WriteFilePath(path));
    return WriteKeyword(keyword, {});
  });
}

NTSTATUS CPwdMgr::UseFile(const std::function<NTSTATUS()>& work) {
  using_file_ = true;
  const base::ScopeExit done{[&] { using_file_ = false; }};
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return kErrors.OutOfMemory();
  }
}

bool CPwdMgr::IsUsingFile() const {
  const auto hold = Hold();
  return using_file_;
}

NTSTATUS CPwdMgr::CheckReady() const {
  return credentials_.IsComplete() ? STATUS_SUCCESS : kErrors.NotOpen();
}

NTSTATUS CPwdMgr::CheckArgument(const CPwdRecord& record) const {
  return record.IsValid() ? CheckReady() : kErrors.InvalidParameter();
}

NTSTATUS CPwdMgr::Select(const std::function<bool(const CPwdRecord&)>& wanted,
                         Records* found) const {
  found->clear();
  const auto hold = Hold();
  RETURN_IF_FAILED(CheckReady());
  for (const auto& [index, record] : credentials_.records) {
    if (wanted(record)) found->push_back(record);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::FindByPath(const CUString& target, Records* found) const {
  found->clear();
  if (target.IsEmpty()) return kErrors.InvalidParameter();
  CUString opened;
  RETURN_IF_FAILED(windows_system::ToNtPathString(target, &opened));
  RETURN_IF_FAILED(
      Select([&](const CPwdRecord& record) { return record.Serves(target, opened); }, found));
  if (found->empty()) return kErrors.Fail(STATUS_OBJECT_NAME_NOT_FOUND, ErrorCode::kNotAvailable);
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::FindEqual(CUString CPwdRecord::*field, const CUString& value,
                            Records* found) const {
  found->clear();
  if (value.IsEmpty()) return kErrors.InvalidParameter();
  return Select([&](const CPwdRecord& record) { return value.EqualsNoCase(record.*field); }, found);
}

NTSTATUS CPwdMgr::FindByField(const CUString& path, Records* found) const {
  return FindEqual(&CPwdRecord::path, path, found);
}

NTSTATUS CPwdMgr::FindByUser(const CUString& user, Records* found) const {
  return FindEqual(&CPwdRecord::user, user, found);
}

NTSTATUS CPwdMgr::FindByText(const CUString& text, Records* found) const {
  return FindEqual(&CPwdRecord::text, text, found);
}

NTSTATUS CPwdMgr::GetRecords(Records* all) const {
  return Select([](const CPwdRecord&) { return true; }, all);
}

NTSTATUS CPwdMgr::GetRecord(uint32_t index, CPwdRecord* record) const {
  const auto hold = Hold();
  RETURN_IF_FAILED(CheckReady());
  if (!credentials_.records.contains(index)) {
    return kErrors.Fail(STATUS_INVALID_PARAMETER, StoreError::kNoSuchEntry);
  }
  *record = credentials_.records.at(index);
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::FindPassword(const CPwdRecord& record, const CUString** password) const {
  RETURN_IF_FAILED(CheckArgument(record));
  if (!credentials_.passwords.contains(record.index)) {
    return kErrors.Fail(STATUS_INVALID_PARAMETER, StoreError::kNoSuchEntry);
  }
  *password = &credentials_.passwords.at(record.index);
  return STATUS_SUCCESS;
}

const wchar_t* CPwdMgr::GetPassword(const CPwdRecord& record) const {
  const auto hold = Hold();
  const CUString* stored = nullptr;
  return NT_SUCCESS(FindPassword(record, &stored)) ? stored->c_str() : nullptr;
}

NTSTATUS CPwdMgr::GetPasswordCopy(const CPwdRecord& record, CUString* password) const {
  password->Clear();
  const auto hold = Hold();
  const CUString* stored = nullptr;
  RETURN_IF_FAILED(FindPassword(record, &stored));
  *password = *stored;
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::AddRecord(CPwdRecord* record, const CUString& password) {
  if (password.IsEmpty()) return kErrors.InvalidParameter();
  const auto hold = Hold();
  RETURN_IF_FAILED(CheckArgument(*record));
  auto& [records, passwords] = credentials_;
  record->index = records.empty() ? 1 : records.rbegin()->first + 1;
  records[record->index] = *record;
  passwords[record->index] = password;
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::ReplaceRecord(const CPwdRecord& record) {
  const auto hold = Hold();
  RETURN_IF_FAILED(CheckArgument(record));
  if (!credentials_.records.contains(record.index)) {
    return kErrors.Unsuccessful(StoreError::kNoSuchEntry);
  }
  credentials_.records[record.index] = record;
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::ReplaceRecordAndPassword(const CPwdRecord& record, const CUString& password) {
  // The file cannot hold an empty password, and one record without it locks the whole store.
  if (password.IsEmpty()) return kErrors.InvalidParameter();
  const auto hold = Hold();
  const CUString* stored = nullptr;
  RETURN_IF_FAILED(ReplaceRecord(record));
  RETURN_IF_FAILED(FindPassword(record, &stored));
  credentials_.passwords[record.index] = password;
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::RemoveRecord(const CPwdRecord& record) {
  const auto hold = Hold();
  RETURN_IF_FAILED(CheckArgument(record));
  auto& [records, passwords] = credentials_;
  if (!records.contains(record.index) || !passwords.contains(record.index)) {
    return kErrors.Unsuccessful(StoreError::kNoSuchEntry);
  }
  records.erase(record.index);
  passwords.erase(record.index);
  return STATUS_SUCCESS;
}

NTSTATUS CPwdMgr::ReadFilePath(CUString* path) const {
  path->Clear();
  const auto hold = Hold();
  return load_status_ == STATUS_SUCCESS ? STATUS_SUCCESS : settings::ReadFilePath(path);
}

NTSTATUS CPwdMgr::ReadKeyword(CUString* keyword) const {
  keyword->Clear();
  return settings::ReadKeyword(keyword);
}

NTSTATUS CPwdMgr::WriteKeyword(const CUString& keyword, const CUString& public_key) {
  return settings::WriteKeyword(keyword, public_key);
}

NTSTATUS CPwdMgr::CheckKeyword(const CUString& keyword) const {
  CUString stored;
  RETURN_IF_FAILED(ReadKeyword(&stored));
  return stored == keyword ? STATUS_SUCCESS : kErrors.InvalidParameter();
}

}  // namespace pwdmgr
