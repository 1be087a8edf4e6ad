#pragma once

#include <map>

#include "sdk/reports/parameter.h"

namespace script {

// The names that belong in a report's header, wherever they are traced.
struct HeaderKey {
  static constexpr wchar_t kJobName[] = L"JobName";
  static constexpr wchar_t kJobId[] = L"JobId";
  static constexpr wchar_t kJobStart[] = L"JobStart";
  static constexpr wchar_t kJobEnd[] = L"JobEnd";
  static constexpr wchar_t kReportName[] = L"ReportName";
  static constexpr wchar_t kReportId[] = L"ReportId";
  static constexpr wchar_t kReportCreated[] = L"ReportCreated";
  static constexpr wchar_t kFromComputer[] = L"FromComputer";
  static constexpr wchar_t kReturnCode[] = L"ReturnCode";
  static constexpr wchar_t kProductVersion[] = L"ProductVersion";
  static constexpr wchar_t kAdditionalInfo[] = L"AdditionalInfo";
};

// The job that a report is about.
struct ScriptJob {
  CUString name;
  CUString id_text;
};

// The header of a report: named properties. Several may share a name; the first is the one found,
// and a copy of the report keeps one, with the contents of the last. An absent property reads as an
// empty one.
class CScriptBaseReport {
 public:
  using Header = std::multimap<CUStringCaseInsensitive, CScriptParameter>;

  virtual ~CScriptBaseReport() = default;

  virtual void Clear() { header_.clear(); }
  // Derives the return code.
  virtual void Finish() = 0;

  const Header& GetHeader() const { return header_; }
  // Gives the place where the property now lives, valid until the report is cleared.
  CScriptParameter& AddParameter(const CScriptParameter& parameter);
  CScriptParameter& GetOrCreateParameter(const CUString& name);
  const CScriptParameter* FindParameter(const CUString& name) const;
  static bool IsReservedKey(const CScriptParameter* parameter);
  bool HasReservedParameters() const;

  // Gives the report a new id, and a time of creation unless it has one. 0 on success, else 1.
  int32_t InitHeader();

  // A zero GUID changes nothing.
  void SetReportId(const GUID& id);
  bool HasReportId() const { return !GetReportIdText().IsEmpty(); }
  bool GetReportId(GUID* id) const { return Read(HeaderKey::kReportId, id); }
  CUString GetReportIdText() const { return TextOf(HeaderKey::kReportId); }

  NTSTATUS SetReportCreatedNow();
  void SetReportCreated(const TimeRecord& time) { Write(HeaderKey::kReportCreated, time); }
  bool HasReportCreated() const { return !TextOf(HeaderKey::kReportCreated).IsEmpty(); }
  bool GetReportCreated(TimeRecord* time) const { return Read(HeaderKey::kReportCreated, time); }

  // Null changes nothing.
  void SetJob(const ScriptJob* job);
  CUString GetJobName() const { return TextOf(HeaderKey::kJobName); }
  bool GetJobId(GUID* id) const { return Read(HeaderKey::kJobId, id); }
  CUString GetJobIdText() const { return TextOf(HeaderKey::kJobId); }
  bool GetJobStart(TimeRecord* time) const { return Read(HeaderKey::kJobStart, time); }
  bool GetJobEnd(TimeRecord* time) const { return Read(HeaderKey::kJobEnd, time); }

  void SetReturnCode(uint16_t code) { Write(HeaderKey::kReturnCode, code); }
  bool HasReturnCode() const { return FindParameter(HeaderKey::kReturnCode) != nullptr; }
  uint16_t GetReturnCodeValue() const { return ValueOf<uint16_t>(HeaderKey::kReturnCode); }

 protected:
  CScriptBaseReport() = default;
  CScriptBaseReport(const CScriptBaseReport& other) { *this = other; }
  CScriptBaseReport& operator=(const CScriptBaseReport& other);

  CUString TextOf(const CUString& name) const;

  void Write(const CUString& name, const ParameterValue auto& value) {
    GetOrCreateParameter(name).SetValue(value);
  }

  bool Read(const CUString& name, auto* value) const {
    return value && FromText(TextOf(name), value);
  }

  template <typename T>
  T ValueOf(const CUString& name) const {
    T value;
    Read(name, &value);
    return value;
  }

 private:
  Header header_;
};

}  // namespace script
