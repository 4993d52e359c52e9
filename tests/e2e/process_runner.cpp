/*
 * Captures a command's text and exit code through popen, and builds quoted command prefixes from
 * the build-time paths VYN_CLI_PATH and VYN_MODULE_PATH.
 */
#include "tests/e2e/process_runner.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace vyn_e2e {

ProcessResult RunCommand(const std::string& command) {
  ProcessResult result;
  std::string merged = command + " 2>&1";
  FILE* pipe = popen(merged.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> chunk;
  size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    result.output.append(chunk.data(), got);
  }
  int status = pclose(pipe);
  // A shell ended by a signal has no exit code and gives -1, the value also left when popen fails.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ModulePath() {
  return VYN_MODULE_PATH;
}

std::string CliCommand() {
  return ShellQuote(VYN_CLI_PATH);
}

std::string CliWithModule() {
  return CliCommand() + " --module " + ShellQuote(ModulePath());
}

}  // namespace vyn_e2e
