#include "sdk/foundation/interface_base.h"

#include <algorithm>

#include "sdk/foundation/local_time.h"
#include "sdk/foundation/singleton.h"

namespace basement {
namespace {

constexpr uint32_t kNobody = 0;
constexpr uint16_t kNoneId = 0;

}  // namespace

CInterfaceBaseImpl::CInterfaceBaseImpl(InterfaceType type) : type_(type) {
  CInterface::RegisterMessageTexts({
      {MessageCode::kProductVersion, L"* product/version:"},
      {MessageCode::kError, L"* error:"},
      {MessageCode::kSystemVersion, L"* os version:"},
      {MessageCode::kResult, L"* result:"},
      {MessageCode::kQuestionNotAnswered, L"  could not reach: "},
      {MessageCode::kTextLine, L" "},
  });
}

NTSTATUS CInterfaceBaseImpl::IsMemberLocked() const {
  return CInterfaceMember::Instance().QueryLock(kNobody, kNobody);
}

NTSTATUS CInterfaceBaseImpl::GetLockTime(TIME_FIELDS* local_time) const {
  return CInterfaceMember::Instance().GetLockTime(local_time);
}

bool CInterfaceBaseImpl::GetLockOwner(GUID* owner) const {
  return CInterfaceMember::Instance().GetOwnerGuid(owner);
}

void CInterfaceBaseImpl::SetLockOwner(CUString guid_text) {
  CInterfaceMember::Instance().SetOwnerText(std::move(guid_text));
}

void CInterfaceBaseImpl::AddDefinitions(ResourceDefinitions definitions) {
  definitions_.splice(definitions_.end(), definitions);
}

const CInterfaceBaseImpl::DefinitionTexts* CInterfaceBaseImpl::FindDefinitionsByGuid(
    const GUID& guid) const {
  const auto found = definition_map_.find(guid);
  return found == definition_map_.end() ? nullptr : &found->second;
}

CUString CInterfaceBaseImpl::GetDefinitionText(const GUID& guid, uint16_t id, bool map_only) const {
  const DefinitionTexts* const texts = FindDefinitionsByGuid(guid);
  if (!texts) return {};
  const CUString* const listed = map_only ? nullptr : FindDefinitionText(definitions_, guid, id);
  if (listed) return *listed;
  return texts->contains(id) ? texts->at(id) : CUString{};
}

uint16_t CInterfaceBaseImpl::FindDefinitionId(const GUID& guid, const CUString& text,
                                              uint16_t default_id) const {
  uint16_t id = 0;
  TryFindDefinitionId(guid, text, &id, default_id);
  return id;
}

bool CInterfaceBaseImpl::TryFindDefinitionId(const GUID& guid, const CUString& text, uint16_t* id,
                                             uint16_t default_id) const {
  if (!id) return false;
  *id = default_id;
  const DefinitionTexts* const texts = FindDefinitionsByGuid(guid);
  if (!texts) return false;
  if (text.EqualsNoCase(L"none")) {
    *id = kNoneId;
    return true;
  }
  const auto found = std::ranges::find_if(
      *texts, [&](const auto& entry) { return entry.second.EqualsNoCase(text); });
  if (found != texts->end()) *id = found->first;
  return found != texts->end();
}

bool CInterfaceBaseImpl::FindDefinition(const GUID& guid, uint16_t id) const {
  const DefinitionTexts* const texts = FindDefinitionsByGuid(guid);
  return texts && (id == kNoneId || texts->contains(id));
}

using Member = CInterfaceBaseImpl::CInterfaceMember;

Member& Member::Instance() { return Singleton<Member, Lifetime::kLast>::Instance(); }

NTSTATUS Member::QueryLock(uint32_t owner, uint32_t alternative_owner) const {
  const base::ScopedLock locked{lock_};
  if (owner_ == kNobody) return STATUS_SUCCESS;
  return owner_ == owner || owner_ == alternative_owner ? SdkStatus::kLockedByCaller
                                                        : SdkStatus::kLockedByOther;
}

NTSTATUS Member::Lock(uint32_t owner, uint32_t alternative_owner) {
  const base::ScopedLock locked{lock_};
  RETURN_IF_FAILED(QueryLock(owner, alternative_owner));
  owner_ = owner;
  return NtQuerySystemTime(&lock_time_);
}

NTSTATUS Member::Unlock(uint32_t owner) {
  const base::ScopedLock locked{lock_};
  if (owner_ == owner) {
    owner_ = kNobody;
    lock_time_ = {};
    owner_text_.Clear();
  }
  return STATUS_SUCCESS;
}

NTSTATUS Member::GetLockTime(TIME_FIELDS* local_time) const {
  const base::ScopedLock locked{lock_};
  return ToLocalTime(lock_time_, local_time);
}

void Member::SetOwnerText(CUString guid_text) {
  const base::ScopedLock locked{lock_};
  owner_text_ = std::move(guid_text);
}

bool Member::GetOwnerGuid(GUID* owner) const {
  const base::ScopedLock locked{lock_};
  return CGuidGen::FromString(owner_text_, owner);
}

}  // namespace basement
