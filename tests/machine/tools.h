// Linux programs, run by the machine's back end. They need no Machine.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace machine {

// True when the program succeeded. A failing CHECK shows what it wrote.
struct ToolResult {
  int exit_code = 0;
  std::string output;
  std::string errors;

  explicit operator bool() const { return exit_code == 0; }
};

inline std::ostream& operator<<(std::ostream& stream, const ToolResult& result) {
  return stream << "exit code " << result.exit_code << '\n' << result.output << result.errors;
}

// The program is looked for in the search path and the sbin folders. Its current folder is the one
// in which the test program started. For a tool that works on an image see Area::RunTool.
ToolResult RunTool(const std::vector<std::string>& command, const std::string& input = {});

}  // namespace machine
