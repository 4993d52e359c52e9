// Runs a command line in a shell and captures its standard output and exit status; the command
// lines of the build's vynhost.
#ifndef TESTS_E2E_PROCESS_RUNNER_H_
#define TESTS_E2E_PROCESS_RUNNER_H_

#include <string>

namespace vyn_e2e {

struct ProcessResult {
  int exit_code = -1;
  std::string output;
};

// Runs `command` with /bin/sh, standard error merged into the captured output.
ProcessResult RunCommand(const std::string& command);

// Quotes `text` for /bin/sh.
std::string ShellQuote(const std::string& text);

// The path of the build's module, libvynhelper.so.
std::string ModulePath();

// The build's vynhost, quoted for /bin/sh.
std::string CliCommand();

// The build's vynhost given the build's module (`--module`), quoted for /bin/sh: append a
// command and its arguments.
std::string CliWithModule();

}  // namespace vyn_e2e

#endif  // TESTS_E2E_PROCESS_RUNNER_H_
