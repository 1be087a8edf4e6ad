// The placeholders of configured paths.
#pragma once

#include "sdk/foundation/ustring.h"

namespace basement {

inline constexpr wchar_t kEnvironmentPlaceholder[] = L"$ENV:(";
inline constexpr wchar_t kDefaultPathVariable[] = L"ProcessDefaultPath";

// The value of an environment variable; empty when there is none.
CUString GetEnvironmentString(TextRef name);

// The text with its first "$ENV:(name)" replaced, unless that variable is unknown or empty.
CUString ExpandEnvTemplate(const CUString& text);

// Replaces "$TEMPL:(name)" for Year, Month, Day, Hour, Minute, Second, ComputerName, UserName and
// DefaultPath. Exactly one backslash joins the default path to what follows; when it is missing,
// the variable "ProcessDefaultPath" stands in. Unknown names stay, and so does, with a failure, a
// name whose value cannot be had.
NTSTATUS ExpandTextTemplate(CUString* text, TextRef default_path = {});

}  // namespace basement
