#include "tools/vynhost/cli_context.h"

#include <iostream>

namespace vynhost {

std::unique_ptr<ModuleLibrary> LoadModule(const GlobalOptions& options) {
  std::string searched;
  std::optional<std::string> path = FindModule(options.module_path, searched);
  if (!path) {
    std::cerr << "vynhost: module libvynhelper.so not found (searched " << searched
              << "); use --module PATH or VYNHOST_MODULE\n";
    return nullptr;
  }
  std::string error;
  std::unique_ptr<ModuleLibrary> module = ModuleLibrary::Load(*path, error);
  if (!module) {
    std::cerr << "vynhost: " << error << "\n";
  }
  return module;
}

}  // namespace vynhost
