#include "sdk/storage/library/storage.h"

#include "sdk/reports/report_medium.h"
#include "sdk/storage/native/storage_codes.h"

namespace storage {
namespace {

constexpr auto kErrors = ErrorsOf(SourceFile::kStorageInterface);
constexpr wchar_t kReportName[] = L"stub";

// Null, with the error recorded, when there is none.
script::CReportMedium* ReportMediumOf(const CStorage& storage) {
  auto* medium =
      dynamic_cast<script::CReportMedium*>(storage.GetMedium(basement::MediumId::kReport));
  if (medium == nullptr) kErrors.Unsuccessful(StorageError::kInvalidParameter);
  return medium;
}

}  // namespace

// The process keeps the medium of its first storage object, and discards those of later ones.
CStorage::CStorage(basement::InterfaceType type) : CInterfaceBaseImpl(type) {
  AddMedium(basement::MediumId::kReport, std::make_unique<script::CReportMedium>());
}

NTSTATUS CStorage::EnableReport(bool on) {
  script::CReportMedium* medium = ReportMediumOf(*this);
  if (medium == nullptr) return STATUS_UNSUCCESSFUL;
  if (medium->IsOpen() == on) return STATUS_SUCCESS;
  return on ? medium->Open(kReportName) : medium->Close();
}

NTSTATUS CStorage::ClearReport() {
  script::CReportMedium* medium = ReportMediumOf(*this);
  if (medium == nullptr) return STATUS_UNSUCCESSFUL;
  medium->Clear();
  return STATUS_SUCCESS;
}

NTSTATUS CStorage::Report(script::CScriptReport* report, bool clear) {
  if (report == nullptr) return kErrors.InvalidParameter();
  script::CReportMedium* medium = ReportMediumOf(*this);
  if (medium == nullptr) return STATUS_UNSUCCESSFUL;
  medium->CopyReport(report, clear);
  return STATUS_SUCCESS;
}

}  // namespace storage
