#include "sdk/foundation/interface.h"

#include <cstdlib>

#include "sdk/foundation/communication.h"
#include "sdk/foundation/error_information.h"
#include "sdk/foundation/publisher_state.h"

namespace basement {
namespace {

CCommuncation& Channel() { return CCommuncation::Instance(); }
CPublisher& Publisher() { return Channel().GetPublisher(); }
CErrorInformation& LastError() { return CErrorInformation::Instance(); }

}  // namespace

void CInterface::SetCallbackHandler(CCommunicate* handler) {
  Channel().SetCallbackHandler(handler);
}

void CInterface::RemoveCallbackHandler(CCommunicate* handler) {
  Channel().RemoveCallbackHandler(handler);
}

void CInterface::AddReceiver(CInform* receiver) { Channel().AddReceiver(receiver); }

void CInterface::RemoveReceiver(CInform* receiver) { Channel().RemoveReceiver(receiver); }

void CInterface::EnableQueries(bool on) { Channel().EnableQueries(on); }

bool CInterface::HasError() const { return LastError().HasError(); }

CUString& CInterface::GetErrorText(CUString* text) const { return LastError().GetErrorText(text); }

bool CInterface::GetErrorTextBuffer(wchar_t* buffer, uint32_t* length) const {
  return LastError().GetErrorTextBuffer(buffer, length);
}

int32_t CInterface::GetErrorCode() const { return LastError().GetErrorCode(); }

NTSTATUS CInterface::OpenLogFile(TextRef path_template) {
  return Publisher().OpenMedium(MediumId::kLogFile, path_template);
}

bool CInterface::IsLogFileOpen() const { return Publisher().IsMediumOpen(MediumId::kLogFile); }

void CInterface::RegisterMessageTexts(const MessageTexts& texts) {
  CPublisher::CSMember::Instance().RegisterTexts(texts);
}

COutputMedium* CInterface::GetMedium(MediumId id) const { return Publisher().GetMedium(id); }

bool CInterface::AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium) {
  return Publisher().AddMedium(id, std::move(medium));
}

void CInterface::SetMessageModule(TextRef module_name, uint32_t base_id) {
  Publisher().SetMessageModule(module_name, base_id);
}

void CInterface::SendTo(CInterface* target, uint32_t value) {
  if (target) target->Receive(value);
}

void* NTAPI FactoryTableAllocate(void* /*table*/, ULONG size) { return std::malloc(size); }

void NTAPI FactoryTableFree(void* /*table*/, void* memory) { std::free(memory); }

}  // namespace basement
