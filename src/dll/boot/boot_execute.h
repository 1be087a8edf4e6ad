// The programs that the session manager runs before the rest of Windows starts.
#pragma once

#include <string>
#include <vector>

using BootExecuteList = std::vector<std::wstring>;

// A missing value is an empty list; one that cannot be read, or is no text, is a failure.
bool ReadBootExecuteList(BootExecuteList& list);
bool WriteBootExecuteList(const BootExecuteList& list);

// Before the last entry that checks a disk or belongs to the product's family, or else in front.
void InsertBootExecuteEntry(BootExecuteList& list, const std::wstring& line);
