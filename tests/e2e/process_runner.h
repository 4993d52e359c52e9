// Runs a command line in a shell and captures its standard output and exit status.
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

}  // namespace vyn_e2e

#endif  // TESTS_E2E_PROCESS_RUNNER_H_
