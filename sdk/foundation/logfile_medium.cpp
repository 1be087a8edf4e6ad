#include "sdk/foundation/logfile_medium.h"

#include <string>

#include "base/log_file.h"
#include "base/text.h"
#include "sdk/foundation/publisher_state.h"
#include "sdk/foundation/templates.h"

namespace basement {
namespace {

constexpr std::wstring_view kByteOrderMark = L"\uFEFF";
constexpr std::wstring_view kLineEnd = L"\r\n";
constexpr size_t kIndentWidth = 4;

std::wstring TimePrefix(const SYSTEMTIME& time) {
  return base::Format(L"[%04u%02u%02u%02u%02u%02u] ", time.wYear, time.wMonth, time.wDay,
                      time.wHour, time.wMinute, time.wSecond);
}

std::wstring NameOf(int32_t code) {
  const CUString name = CPublisher::CSMember::Instance().GetMessageName(code);
  return name.IsEmpty() ? base::Format(L"[%x]", code) : name.str();
}

// Whether the control character at `index` starts a new line. Any other becomes a blank.
bool BreaksLine(std::wstring_view text, size_t index) {
  const std::wstring_view rest = text.substr(index + 1);
  if (text[index] == L'\r' || rest.empty() || rest.front() == L'\n') return false;
  return rest.size() > 1 || text.substr(0, index + 1).ends_with(kLineEnd);
}

std::wstring WithLineBreaks(std::wstring_view text, std::wstring_view time_prefix) {
  std::wstring lines;
  for (size_t index = 0; index < text.size(); ++index) {
    if (text[index] >= L' ') {
      lines += text[index];
    } else if (BreaksLine(text, index)) {
      // A line keeps its first character as it is, a tab for instance.
      lines.append(kLineEnd).append(time_prefix) += text[++index];
    } else {
      lines += L' ';
    }
  }
  return lines;
}

std::wstring ToLines(const TraceMessage& message) {
  const std::wstring prefix = TimePrefix(message.time);
  std::wstring lines = prefix;
  lines.append(kIndentWidth * message.depth, L' ').append(NameOf(message.code));
  if (!message.text.IsEmpty()) lines += L' ' + WithLineBreaks(message.text, prefix);
  if (message.index != 0) lines += base::Format(L" %d", message.index);
  return lines.append(kLineEnd);
}

}  // namespace

CUString CLogfileMedium::ExpandPath(TextRef path_template) {
  CUString path{path_template};
  return ExpandTextTemplate(&path) == STATUS_SUCCESS ? path : CUString{path_template};
}

NTSTATUS CLogfileMedium::Open(TextRef path_template) {
  if (path_template.missing()) return IsOpen() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  Close();
  const CUString path = ExpandPath(path_template);
  if (path.IsEmpty()) return STATUS_UNSUCCESSFUL;
  file_ = base::OpenLogFileForAppending(path.str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (!file_) return STATUS_UNSUCCESSFUL;
  open_ = true;

  if (LARGE_INTEGER size; GetFileSizeEx(file_.get(), &size) && size.QuadPart == 0) {
    Append(kByteOrderMark);
  }
  WriteVersion(MessageCode::kSystemVersion, L"OSVersionString");
  WriteVersion(MessageCode::kProductVersion, L"ProcessVersionString");
  return STATUS_SUCCESS;
}

NTSTATUS CLogfileMedium::Close() {
  open_ = false;
  file_.reset();
  return STATUS_SUCCESS;
}

NTSTATUS CLogfileMedium::WriteMessage(const TraceMessage& message) {
  if (!HasOwner()) return SdkStatus::kNotOpen;
  if (IsOpen()) Append(ToLines(message));
  return STATUS_SUCCESS;
}

void CLogfileMedium::WriteVersion(int32_t code, const wchar_t* variable) {
  TraceMessage message{.type = TraceType::kMessage,
                       .code = code,
                       .text = GetEnvironmentString(variable),
                       .level = TraceLevel::kDetail};
  GetLocalTime(&message.time);
  if (!message.text.IsEmpty()) WriteMessage(message);
}

// A failure is not reported: tracing never fails an operation.
void CLogfileMedium::Append(std::wstring_view text) {
  DWORD written = 0;
  WriteFile(file_.get(), text.data(), text.size() * sizeof(wchar_t), &written, nullptr);
  FlushFileBuffers(file_.get());
}

}  // namespace basement
