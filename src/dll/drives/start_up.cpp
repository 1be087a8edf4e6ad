#include "src/dll/drives/start_up.h"

#include "base/scope_exit.h"
#include "sdk/foundation/shutdown.h"
#include "sdk/storage/library/storage_member.h"
#include "src/dll/log/library_log.h"
#include "src/dll/system/debug_output.h"

namespace {

constexpr wchar_t kNoStorageText[] = L"invalid image engine parameter\r\n";

bool start_up_pending = true;

// Never cancels, and answers yes to every question.
class CKVTBEngineCallback : public basement::CCommunicate {
 public:
  int32_t Status(int32_t code, int32_t value1, int32_t value2, int32_t value3, int32_t, int32_t,
                 const wchar_t* text) override {
    DebugPrint(L"CCommunicate::Status sagt: %d, 0x%x, %d, 0x%x, %s\n", code, value1, value2, value3,
               text);
    return 0;
  }

  // The answer buffer comes unwritten, so it is not read.
  int32_t Callback(int32_t code, const wchar_t* question, wchar_t*, uint32_t*) override {
    DebugPrint(L"CCommunicate::Callback sagt: %d, %s, %s\n", code, question, L"");
    return 1;
  }
};

}  // namespace

bool CUrmDllEntry::Init() {
  if (!start_up_pending) return true;
  static CKVTBEngineCallback receiver;
  const basement::CInterfaceParameter parameter{basement::kStorageInterface};

  storage::RegisterStorageLib();
  storage::CStorage* const library = storage::GetStorage(basement::kStorageInterface);
  if (library == nullptr) {
    DebugPrint(kNoStorageText);
    // A type that stays registered would never get its object.
    storage::UnregisterStorageLib();
    return false;
  }
  if (library->Initialize(&parameter) != STATUS_SUCCESS) DebugPrint(kNoStorageText);
  library->SetDeviceClassMask(storage::DeviceClass::kDisks);
  library->SetCallbackHandler(&receiver);
  library->EnableReport(false);
  start_up_pending = false;
  return true;
}

bool CUrmDllEntry::Deinit() {
  const base::ScopeExit last_of_all{basement::StopDeliveryThreads};
  Log(kLogAudit, L"CLOSING LOG");
  GetLog().Close();
  storage::ReleaseStorage();
  storage::UnregisterStorageLib();
  return true;
}
