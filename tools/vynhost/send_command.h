// `vynhost send`: one statistic, a text record or the bytes of a file, through the module to a
// service URL or to the embedded service, for operators.
#ifndef TOOLS_VYNHOST_SEND_COMMAND_H_
#define TOOLS_VYNHOST_SEND_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `send` subcommand to `app`; `exit_code` receives its result.
void AddSendCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_SEND_COMMAND_H_
