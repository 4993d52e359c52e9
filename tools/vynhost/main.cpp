// vynhost: the reference host of the vynhelper module.
#include <CLI/CLI.hpp>

#include <clocale>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vynhost/cache_command.h"
#include "tools/vynhost/cli_context.h"
#include "tools/vynhost/demo_command.h"
#include "tools/vynhost/info_command.h"
#include "tools/vynhost/p2p_command.h"
#include "tools/vynhost/policy_command.h"
#include "tools/vynhost/queue_command.h"
#include "tools/vynhost/send_command.h"
#include "vyn/version.h"

namespace {

// The command word of the command line when it names no command of `app`: the first argument
// that is neither an option of vynhost's own nor its value.
std::optional<std::string> UnknownCommand(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--module") {
      // The value is a separate argument and must not be taken for the command. The form
      // --module=PATH is one argument and falls under the next test.
      ++i;
      continue;
    }
    if (arg.starts_with("-")) {
      continue;
    }
    // check_name applies the parser's own name matching, so this agrees with what the parser
    // accepts.
    std::vector<CLI::App*> named = app.get_subcommands(
        [arg](CLI::App* command) { return command->check_name(std::string(arg)); });
    if (named.empty()) {
      return std::string(arg);
    }
    // The first plain word is a known command, so the parse error has another cause and later
    // words are not examined.
    return std::nullopt;
  }
  return std::nullopt;
}

// The names of `app`'s commands, separated by ", ".
std::string CommandNames(CLI::App& app) {
  std::string names;
  // With a filter that accepts everything, get_subcommands lists all defined commands. Without a
  // filter it lists those met on the command line, which CommandOf relies on.
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// The command that the command line names, as "vynhost <command>", for an error.
std::string CommandOf(CLI::App& app) {
  std::vector<CLI::App*> commands = app.get_subcommands();
  return commands.empty() ? "vynhost" : "vynhost " + commands.front()->get_name();
}

// Whether the command line asks for JSON output.
bool AsksForJson(int argc, char** argv) {
  // Scans the raw arguments because a failed parse may not have reached the option's variable.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--json") {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"vynhost - reference host of the vynhelper module"};
  app.require_subcommand(1);
  // Subcommands inherit this setting when they are added, so it must come before the Add calls. It
  // lets --module and --verbose also stand after the command word.
  app.fallthrough();
  app.set_version_flag("--version", std::string("vynhost ") + vyn::kVersion);
  vynhost::GlobalOptions options;
  app.add_option("--module", options.module_path,
                 "Path of libvynhelper.so (default: $VYNHOST_MODULE, beside vynhost, ../lib of an "
                 "installation, the build tree)");
  app.add_flag("--verbose", options.verbose,
               "Show the trace on standard error as well as in the data folder's vynhost.log "
               "(or the trace_file setting)");

  // The commands store their result here from callbacks that run inside app.parse, so this
  // variable and `options` must outlive the parse.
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
    // Tested first, so that a mistyped command gets the list of valid ones instead of the parser's
    // own message.
    if (std::optional<std::string> unknown = UnknownCommand(app, argc, argv)) {
      return vynhost::ReportFailure(
          "vynhost", "unknown command \"" + *unknown + "\"; the commands are " + CommandNames(app),
          vynhost::kExitUsage, AsksForJson(argc, argv));
    }
    // Help and version requests also arrive as ParseError, with exit code 0, and must keep their
    // plain text even with --json.
    if (e.get_exit_code() != 0 && AsksForJson(argc, argv)) {
      return vynhost::ReportFailure(CommandOf(app), e.what(), vynhost::kExitUsage, true);
    }
    // Prints the help, version or error text. Every nonzero parser code becomes the one usage
    // code.
    int rc = app.exit(e);
    return rc == 0 ? vynhost::kExitOk : vynhost::kExitUsage;
  }
  return exit_code;
}
