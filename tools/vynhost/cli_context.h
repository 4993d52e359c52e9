// What every vynhost command shares: the global options, exit codes and module loading.
#ifndef TOOLS_VYNHOST_CLI_CONTEXT_H_
#define TOOLS_VYNHOST_CLI_CONTEXT_H_

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "vynhost/module_library.h"

namespace vynhost {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// `queue --drain`: records remain in the queues.
inline constexpr int kExitRecordsRemain = 3;

// A usage error found after parsing (a bad combination of options, a setting the command line
// refused): the message goes to stderr and the command exits with kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Help text of the --service-url option of the commands that send through a service.
inline constexpr char kServiceUrlHelp[] =
    "The service's base URL http://HOST[:PORT][/PREFIX], instead of the service_url setting "
    "(without either: an embedded service on 127.0.0.1 that lasts as long as the command)";

struct GlobalOptions {
  // --module PATH: the module to load instead of the one found by the search order.
  std::string module_path;
  // --verbose: the trace goes to standard error as well as to the log file.
  bool verbose = false;
};

// Reports the failure `message` of `command` (for example "vynhost send") on standard error as
// "<command>: <message>"; with `json` also as the document {"command", "error", "exit_code"}
// on standard output, so a reader of --json output always gets JSON. Returns `exit_code`.
int ReportFailure(const std::string& command, const std::string& message, int exit_code, bool json);

// Runs `body` and returns its exit code; a UsageError it raises is reported as kExitUsage and
// any other std::exception as kExitFailure, both through ReportFailure.
int RunReported(const std::string& command, bool json, const std::function<int()>& body);

// Finds and loads the module; raises std::runtime_error with the reason when it cannot.
std::unique_ptr<ModuleLibrary> LoadModule(const GlobalOptions& options);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_CLI_CONTEXT_H_
