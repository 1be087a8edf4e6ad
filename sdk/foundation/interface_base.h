#pragma once

#include <map>

#include "base/lock.h"
#include "sdk/foundation/guid.h"
#include "sdk/foundation/interface.h"
#include "sdk/foundation/resource_definition.h"

namespace basement {

// The base of a service: it names the library's own message codes, keeps vocabularies and answers
// for the member lock. The vocabularies are not locked; fill them while the object is built.
class CInterfaceBaseImpl : public CInterface {
 public:
  class CInterfaceMember;
  using DefinitionTexts = std::map<uint16_t, CUString>;
  using DefinitionMap = std::map<GUID, DefinitionTexts, CompareGuidKey>;

  explicit CInterfaceBaseImpl(InterfaceType type);

  NTSTATUS IsMemberLocked() const override;
  NTSTATUS GetLockTime(TIME_FIELDS* local_time) const override;
  bool GetLockOwner(GUID* owner) const override;
  void SetLockOwner(CUString guid_text) override;

  virtual void AddDefinitions(ResourceDefinitions definitions);
  virtual ResourceDefinitions& GetDefinitions() { return definitions_; }
  virtual void ClearDefinitions() { definitions_.clear(); }
  virtual DefinitionMap& GetDefinitionMap() { return definition_map_; }

  // Nothing is found under a GUID that is not in the map.
  virtual const DefinitionTexts* FindDefinitionsByGuid(const GUID& guid) const;
  // A definition of the list holds over the map, unless `map_only` is set.
  virtual CUString GetDefinitionText(const GUID& guid, uint16_t id, bool map_only) const;
  // The lowest id whose text in the map matches, whatever its case. "none" is 0.
  virtual uint16_t FindDefinitionId(const GUID& guid, const CUString& text,
                                    uint16_t default_id) const;
  bool TryFindDefinitionId(const GUID& guid, const CUString& text, uint16_t* id,
                           uint16_t default_id) const;
  virtual bool FindDefinition(const GUID& guid, uint16_t id) const;

  virtual InterfaceType GetType() const { return type_; }

 private:
  ResourceDefinitions definitions_;
  DefinitionMap definition_map_;
  InterfaceType type_;
};

// The member lock: a process-wide claim under an owner id. Nobody waits for it.
class CInterfaceBaseImpl::CInterfaceMember {
 public:
  static CInterfaceMember& Instance();

  // SdkStatus::kLockedByCaller when either id holds the lock, kLockedByOther when another does.
  NTSTATUS QueryLock(uint32_t owner, uint32_t alternative_owner) const;
  NTSTATUS Lock(uint32_t owner, uint32_t alternative_owner);
  // Does nothing unless that id holds the lock. Always succeeds.
  NTSTATUS Unlock(uint32_t owner);

  NTSTATUS GetLockTime(TIME_FIELDS* local_time) const;
  void SetOwnerText(CUString guid_text);
  // True on failure.
  bool GetOwnerGuid(GUID* owner) const;

 private:
  mutable base::CriticalSection lock_;
  LARGE_INTEGER lock_time_ = {};
  uint32_t owner_ = 0;  // 0 while the lock is free
  CUString owner_text_;
};

}  // namespace basement
