#include "sdk/reports/base_report.h"

#include <algorithm>

#include "sdk/foundation/guid.h"
#include "sdk/foundation/local_time.h"

namespace script {
namespace {

constexpr const wchar_t* kReservedKeys[] = {
    HeaderKey::kJobName,        HeaderKey::kJobId,          HeaderKey::kJobStart,
    HeaderKey::kJobEnd,         HeaderKey::kReportName,     HeaderKey::kReportId,
    HeaderKey::kReportCreated,  HeaderKey::kFromComputer,   HeaderKey::kReturnCode,
    HeaderKey::kProductVersion, HeaderKey::kAdditionalInfo,
};

// A multimap's own find may give any of the equal entries.
auto* FindFirst(auto& header, const CUStringCaseInsensitive& name) {
  const auto [first, end] = header.equal_range(name);
  return first == end ? nullptr : &first->second;
}

}  // namespace

CScriptBaseReport& CScriptBaseReport::operator=(const CScriptBaseReport& other) {
  if (this == &other) return *this;
  header_.clear();
  for (const auto& [name, parameter] : other.header_) GetOrCreateParameter(name) = parameter;
  return *this;
}

CScriptParameter& CScriptBaseReport::AddParameter(const CScriptParameter& parameter) {
  return header_.emplace(parameter.GetName(), parameter)->second;
}

CScriptParameter& CScriptBaseReport::GetOrCreateParameter(const CUString& name) {
  CScriptParameter* const existing = FindFirst(header_, name);
  return existing ? *existing : AddParameter(CScriptParameter{}.SetName(name));
}

const CScriptParameter* CScriptBaseReport::FindParameter(const CUString& name) const {
  return FindFirst(header_, name);
}

CUString CScriptBaseReport::TextOf(const CUString& name) const {
  const CScriptParameter* const parameter = FindParameter(name);
  return parameter ? parameter->GetValue() : CUString{};
}

bool CScriptBaseReport::IsReservedKey(const CScriptParameter* parameter) {
  return parameter && std::ranges::any_of(kReservedKeys, [&](const wchar_t* key) {
           return parameter->IsNamed(key);
         });
}

bool CScriptBaseReport::HasReservedParameters() const {
  return std::ranges::any_of(header_,
                             [](const auto& entry) { return IsReservedKey(&entry.second); });
}

int32_t CScriptBaseReport::InitHeader() {
  GUID id;
  const bool created = basement::CGuidGen::Create(&id) == S_OK;
  if (created) SetReportId(id);
  if (!HasReportCreated()) SetReportCreatedNow();
  return created ? 0 : 1;
}

void CScriptBaseReport::SetReportId(const GUID& id) {
  if (id != GUID{}) Write(HeaderKey::kReportId, id);
}

NTSTATUS CScriptBaseReport::SetReportCreatedNow() {
  TIME_FIELDS now;
  RETURN_IF_FAILED(basement::QueryLocalTime(&now));
  Write(HeaderKey::kReportCreated, now);
  return STATUS_SUCCESS;
}

void CScriptBaseReport::SetJob(const ScriptJob* job) {
  if (!job) return;
  Write(HeaderKey::kJobName, job->name);
  Write(HeaderKey::kJobId, job->id_text);
}

}  // namespace script
