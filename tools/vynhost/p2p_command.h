// `vynhost p2p`: offers of a file, a file's MD5 and size, a file's catalog (CAT) file or an
// activity mask through the module's P2P sender to the service's P2P store, with the uploads the
// service asks for and what the store holds afterwards.
#ifndef TOOLS_VYNHOST_P2P_COMMAND_H_
#define TOOLS_VYNHOST_P2P_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `p2p` subcommand and its `send`, `have`, `cat` and `mask` subcommands to `app`;
// `exit_code` receives the result.
void AddP2PCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_P2P_COMMAND_H_
