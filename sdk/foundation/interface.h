// The common base of the library's services.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "sdk/foundation/codes.h"
#include "sdk/foundation/inform.h"
#include "sdk/foundation/output_medium.h"
#include "sdk/foundation/ustring.h"

namespace basement {

enum _InterfaceType : int32_t { kNoInterface = 0, kStorageInterface = 1 };
using InterfaceType = _InterfaceType;

// What a service is given when it is initialised.
class CInterfaceParameter {
 public:
  explicit CInterfaceParameter(InterfaceType type) : type_(type) {}
  virtual ~CInterfaceParameter() = default;

  InterfaceType GetType() const { return type_; }

 private:
  InterfaceType type_;
};

// What is not pure here forwards to the process-wide objects, where it is described.
class CInterface {
 public:
  CInterface() = default;
  CInterface(const CInterface&) = delete;
  CInterface& operator=(const CInterface&) = delete;
  virtual ~CInterface() = default;

  // CCommuncation
  virtual void SetCallbackHandler(CCommunicate* handler);
  virtual void RemoveCallbackHandler(CCommunicate* handler);
  virtual void AddReceiver(CInform* receiver);
  virtual void RemoveReceiver(CInform* receiver);
  virtual void EnableQueries(bool on);

  virtual NTSTATUS ClearReport() = 0;
  virtual NTSTATUS EnableReport(bool on) = 0;

  // CErrorInformation
  virtual bool HasError() const;
  virtual CUString& GetErrorText(CUString* text) const;
  virtual bool GetErrorTextBuffer(wchar_t* buffer, uint32_t* length) const;
  virtual int32_t GetErrorCode() const;

  virtual NTSTATUS Initialize(const CInterfaceParameter* parameter) = 0;
  virtual NTSTATUS Deinitialize() = 0;

  // SdkStatus::kLockedByOther when the member lock has an owner.
  virtual NTSTATUS IsMemberLocked() const = 0;
  virtual NTSTATUS GetLockTime(TIME_FIELDS* local_time) const = 0;
  // True on failure.
  virtual bool GetLockOwner(GUID* owner) const = 0;
  virtual void SetLockOwner(CUString guid_text) = 0;

  // CPublisher
  virtual NTSTATUS OpenLogFile(TextRef path_template);
  virtual bool IsLogFileOpen() const;
  virtual void RegisterMessageTexts(const std::map<int32_t, CUString>& texts);
  virtual COutputMedium* GetMedium(MediumId id) const;
  virtual bool AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium);
  void SetMessageModule(TextRef module_name, uint32_t base_id);

  virtual void Receive(uint32_t value) = 0;
  // Calls the target's Receive, if there is a target.
  virtual void SendTo(CInterface* target, uint32_t value);
};

// The memory routines of a factory's generic tables.
void* NTAPI FactoryTableAllocate(void* table, ULONG size);
void NTAPI FactoryTableFree(void* table, void* memory);

}  // namespace basement
