#include "src/dll/drives/engine_wrapper.h"
#include "src/dll/jobs/urm.h"
#include "src/dll/log/library_log.h"

void CUrm::SetDiskOnlineIfItIsOffline(uint32_t drive_id) {
  constexpr const wchar_t* kName = L"CUrm::SetDiskOnlineIfItIsOffline";
  Log(kLogError, L"%s: ->", kName);
  CTBEngineWrapper disk{drive_id, CTBEngineWrapper::By::kId};
  if (!disk.IsValid()) return Log(kLogError, L"\tDrive %d ist ungültig.", drive_id);
  if (disk.GetDriveStatus() == DriveStatus::kOffline) {
    Log(kLogError, L"\tDrive %d ist offline.", drive_id);
    if (!disk.SetOnline()) return;
  }
  Log(kLogError, L"\tDrive %d ist online.", drive_id);
  Log(kLogError, L"%s: <-", kName);
}
