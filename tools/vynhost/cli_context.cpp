/*
 * Loads the module for a command and turns exceptions into exit codes and messages. LoadModule
 * throws on failure, so it is meant to run inside a body passed to RunReported, which hands the
 * text to ReportFailure.
 */
#include "tools/vynhost/cli_context.h"

#include <iostream>

#include "ozo/exception.h"
#include "ozo/text.h"
#include "service/json_text.h"

namespace vynhost {

std::unique_ptr<ModuleLibrary> LoadModule(const GlobalOptions& options) {
  std::string searched;
  // FindModule fills `searched`, which the message below shows when no path is found.
  std::optional<std::string> path = FindModule(options.module_path, searched);
  if (!path) {
    throw std::runtime_error("module libvynhelper.so not found (searched " + searched +
                             "); use --module PATH or VYNHOST_MODULE");
  }
  std::string error;
  std::unique_ptr<ModuleLibrary> module = ModuleLibrary::Load(*path, error);
  if (!module) {
    throw std::runtime_error(error);
  }
  return module;
}

int ReportFailure(const std::string& command, const std::string& message, int exit_code,
                  bool json) {
  std::cerr << command << ": " << message << "\n";
  if (json) {
    std::cout << vynd::JsonText(
                     {{"command", command}, {"error", message}, {"exit_code", exit_code}})
              << "\n";
  }
  return exit_code;
}

int RunReported(const std::string& command, bool json, const std::function<int()>& body) {
  // UsageError is itself a std::exception, so its handler has to come first; otherwise usage
  // errors would exit with 1 instead of 2.
  try {
    return body();
  } catch (const UsageError& e) {
    return ReportFailure(command, e.what(), kExitUsage, json);
  } catch (const ozo::Exception& e) {
    return ReportFailure(command, ozo::ToUtf8(e.GetDescription()), kExitFailure, json);
  } catch (const std::exception& e) {
    return ReportFailure(command, e.what(), kExitFailure, json);
  }
}

}  // namespace vynhost
