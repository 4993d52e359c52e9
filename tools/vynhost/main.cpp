// vynhost: the reference host of the vynhelper module.
#include <CLI/CLI.hpp>

#include <clocale>
#include <string>

#include "tools/vynhost/cache_command.h"
#include "tools/vynhost/cli_context.h"
#include "tools/vynhost/demo_command.h"
#include "tools/vynhost/info_command.h"
#include "tools/vynhost/p2p_command.h"
#include "tools/vynhost/policy_command.h"
#include "tools/vynhost/queue_command.h"
#include "tools/vynhost/send_command.h"
#include "vyn/version.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"vynhost - reference host of the vynhelper module"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("vynhost ") + vyn::kVersion);
  vynhost::GlobalOptions options;
  app.add_option("--module", options.module_path,
                 "Path of libvynhelper.so (default: $VYNHOST_MODULE, beside vynhost, ../lib of an "
                 "installation, the build tree)");

  int exit_code = vynhost::kExitOk;
  vynhost::AddInfoCommand(app, options, exit_code);
  vynhost::AddPolicyCommand(app, options, exit_code);
  vynhost::AddDemoCommand(app, options, exit_code);
  vynhost::AddSendCommand(app, options, exit_code);
  vynhost::AddQueueCommand(app, options, exit_code);
  vynhost::AddP2PCommand(app, options, exit_code);
  vynhost::AddCacheCommand(app, options, exit_code);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? vynhost::kExitOk : vynhost::kExitUsage;
  }
  return exit_code;
}
