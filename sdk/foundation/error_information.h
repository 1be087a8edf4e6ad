// The last error of the process.
#pragma once

#include <map>

#include "base/lock.h"
#include "sdk/foundation/codes.h"
#include "sdk/foundation/ustring.h"

namespace basement {

// Why and where something failed. As it is built it holds no error.
struct ErrorInformation {
  NTSTATUS status = STATUS_UNSUCCESSFUL;  // or a Windows error or an HRESULT
  uint16_t module = 0xFFFF;
  uint16_t file = 0xFFFF;
  int32_t line = -1;
  int32_t code = -1;

  // The status alone does not count.
  bool HasError() const;
  // Status, module and file, line and code in hexadecimal: "c000009a.50001.3a9.66".
  CUString Format() const;
  static CUString Format(NTSTATUS status, uint16_t module, uint16_t file, int32_t line,
                         int32_t code);
  // The fields that the text lacks are those of a record without error.
  static ErrorInformation Parse(const CUString& text);

  bool operator==(const ErrorInformation&) const = default;
};

using CodeTexts = std::map<int32_t, CUString>;

struct CModuleErrorInformation {
  uint16_t module = 0;
  CUString name;
  CodeTexts texts;
};

// One record for all threads: that of whichever recorded an error last.
class CErrorInformation {
 public:
  static CErrorInformation& Instance();

  // These trace the error, and store it unless the record is frozen.
  void SetError(NTSTATUS status, uint16_t module, uint16_t file, int32_t line, int32_t code);
  void SetErrorUnsuccessful(uint16_t module, uint16_t file, int32_t line, int32_t code);
  void SetErrorFromText(const CUString& text);

  // Keeps the record as it is until the next Reset.
  void Freeze();
  void Reset();

  ErrorInformation GetRecord() const;
  bool HasError() const { return GetRecord().HasError(); }
  int32_t GetErrorCode() const { return GetRecord().code; }
  CUString& GetErrorText(CUString* text) const { return GetErrorText(GetRecord(), text); }
  static CUString& GetErrorText(const ErrorInformation& record, CUString* text);
  uint16_t GetErrorTextLength() const;
  // `length` is the buffer's size in characters. It becomes the text's length, or, with the answer
  // false, the size that is needed.
  bool GetErrorTextBuffer(wchar_t* buffer, uint32_t* length) const;

  // Modules and codes that are known already keep their texts.
  void RegisterModule(const CModuleErrorInformation& module, const CodeTexts& first_texts = {},
                      const CodeTexts& second_texts = {});

 private:
  void Record(const ErrorInformation& record, const CUString& text);

  mutable base::CriticalSection lock_;
  ErrorInformation record_;
  bool frozen_ = false;
  std::map<uint16_t, CModuleErrorInformation> modules_;
  CodeTexts first_texts_;
  CodeTexts second_texts_;
};

// Records the errors of one source file, with the caller's line, and hands the status back.
//
//   constexpr basement::ErrorSource kErrors{basement::ModuleId::kStorage, 4};
//   if (!drive) return kErrors.InvalidParameter();
//   if (!NT_SUCCESS(status)) return kErrors.SystemCall(status);
//   RETURN_IF_FAILED(kErrors.Check(NtFlushBuffersFile(file, &io)));
class ErrorSource {
 public:
  constexpr ErrorSource(uint16_t module, uint16_t file) : module_(module), file_(file) {}

  NTSTATUS Fail(NTSTATUS status, int32_t code, int line = __builtin_LINE()) const {
    CErrorInformation::Instance().SetError(status, module_, file_, line, code);
    return status;
  }
  NTSTATUS Unsuccessful(int32_t code, int line = __builtin_LINE()) const {
    return Fail(STATUS_UNSUCCESSFUL, code, line);
  }
  NTSTATUS SystemCall(NTSTATUS status, int line = __builtin_LINE()) const {
    return Fail(status, ErrorCode::kSystemCallFailed, line);
  }
  // As SystemCall, but a success passes unrecorded.
  NTSTATUS Check(NTSTATUS status, int line = __builtin_LINE()) const {
    return NT_SUCCESS(status) ? status : SystemCall(status, line);
  }
  NTSTATUS InvalidParameter(int line = __builtin_LINE()) const {
    return Fail(STATUS_INVALID_PARAMETER, ErrorCode::kInvalidParameter, line);
  }
  NTSTATUS OutOfMemory(int line = __builtin_LINE()) const {
    return Fail(STATUS_INSUFFICIENT_RESOURCES, ErrorCode::kOutOfMemory, line);
  }
  NTSTATUS Aborted(int line = __builtin_LINE()) const {
    return Fail(STATUS_REQUEST_ABORTED, ErrorCode::kAborted, line);
  }
  NTSTATUS NotOpen(int line = __builtin_LINE()) const {
    return Fail(SdkStatus::kNotOpen, ErrorCode::kNotAvailable, line);
  }

 private:
  uint16_t module_;
  uint16_t file_;
};

}  // namespace basement
