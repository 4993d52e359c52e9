// `vynhost cache`: the module's P2P file storage over a data folder: store a file in its cache,
// list, describe, read and remove cached objects, and run one upload pass to the service's P2P
// store.
#ifndef TOOLS_VYNHOST_CACHE_COMMAND_H_
#define TOOLS_VYNHOST_CACHE_COMMAND_H_

#include <CLI/CLI.hpp>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// Adds the `cache` subcommand and its `store`, `list`, `show`, `body`, `remove` and `upload`
// subcommands to `app`; `exit_code` receives the result.
void AddCacheCommand(CLI::App& app, const GlobalOptions& options, int& exit_code);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_CACHE_COMMAND_H_
