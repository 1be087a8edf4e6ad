/*
 * Runs a command through the remote host and turns its outcome into a ToolResult, moving the
 * captured texts rather than copying them.
 */
#include "tests/machine/tools.h"

#include "tests/machine/remote.h"

namespace machine {

ToolResult remote::Run(const protocol::Command& command) {
  protocol::Outcome outcome = remote::Call<&protocol::Host::Run>(command);
  return {outcome.exit_code, std::move(outcome.output), std::move(outcome.errors)};
}

ToolResult RunTool(const std::vector<std::string>& command, const std::string& input) {
  return remote::Run(protocol::Command{command, input, std::nullopt, false});
}

}  // namespace machine
