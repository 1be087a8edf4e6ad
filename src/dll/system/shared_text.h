// Named sections that each hold one text.
#pragma once

#include <string>

// Creates the section, exactly as large as the text, or writes into the one that exists. Fails,
// leaving the old text whole, when that one is too small. The library keeps one handle of each
// section that it wrote until it is unloaded; after that a section lives only as long as another
// process holds it.
bool WriteSharedText(const wchar_t* name, const wchar_t* text);

// The empty text when the section cannot be read.
std::wstring ReadSharedText(const wchar_t* name);
