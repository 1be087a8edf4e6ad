#pragma once

#include "tests/machine/backend/windows_values.h"

namespace machine::backend {

// Runs a program to its end.
Outcome RunProgram(std::vector<std::string> arguments, const std::string& input);

}  // namespace machine::backend
