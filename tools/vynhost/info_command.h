// `vynhost info`: the module's class table and whether it may be unloaded.
#ifndef TOOLS_VYNHOST_INFO_COMMAND_H_
#define TOOLS_VYNHOST_INFO_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `info` subcommand to `app`; `exit_code` receives its result.
void AddInfoCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_INFO_COMMAND_H_
