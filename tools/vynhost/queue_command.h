// `vynhost queue`: what the persistent queues under a data root hold, and their drain to the
// service, for operators.
#ifndef TOOLS_VYNHOST_QUEUE_COMMAND_H_
#define TOOLS_VYNHOST_QUEUE_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `queue` subcommand to `app`; `exit_code` receives its result.
void AddQueueCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_QUEUE_COMMAND_H_
