// `vynhost policy`: the send policy's decision for one statistic, or the statistics and streams
// of its settings file, over a data folder.
#ifndef TOOLS_VYNHOST_POLICY_COMMAND_H_
#define TOOLS_VYNHOST_POLICY_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `policy` subcommand to `app`; `exit_code` receives its result.
void AddPolicyCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_POLICY_COMMAND_H_
