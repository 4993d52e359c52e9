// `vynhost demo`: the main job on embedded defaults, with its tables of what was sent, dropped,
// queued and received, and of what became of the files handed to the P2P file storage.
#ifndef TOOLS_VYNHOST_DEMO_COMMAND_H_
#define TOOLS_VYNHOST_DEMO_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `demo` subcommand to `app`; `exit_code` receives its result.
void AddDemoCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_COMMAND_H_
