/*
 * Builds the host configuration for a command bound to one folder, and the hint on where its trace
 * went. Both use DefaultTraceFile, so TraceHint can recognise a log path that DataRootConfig
 * chose.
 */
#include "tools/vynhost/data_root_config.h"

#include <filesystem>

namespace vynhost {

std::string AbsoluteFolder(const std::string& folder) {
  // Normalizing is purely textual: symbolic links are not resolved and the folder need not exist.
  std::string path = std::filesystem::absolute(folder).lexically_normal().string();
  // The size check keeps the root folder "/" from becoming empty.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

std::string DefaultTraceFile(const std::string& folder) {
  return AbsoluteFolder(folder) + "/vynhost.log";
}

refhost::HostConfig DataRootConfig(const std::string& folder, const GlobalOptions& global) {
  refhost::HostConfig config = refhost::LoadHostConfig();
  config.data_root = AbsoluteFolder(folder);
  config.data_folder = config.data_root;
  if (config.trace_file.empty()) {
    config.trace_file = DefaultTraceFile(folder);
  }
  config.trace_echo = global.verbose;
  return config;
}

std::string TraceHint(const refhost::HostConfig& config, const std::string& scratch_root) {
  if (config.trace_echo || config.trace_file.empty() || config.trace_level == 0) {
    return {};
  }
  // A log file set elsewhere outlives the scratch folder, so it is still named.
  if (!scratch_root.empty() && config.trace_file == DefaultTraceFile(scratch_root)) {
    return "run it again with --verbose to see the trace of the module and the cloud client";
  }
  return "the trace of the module and the cloud client is in " + config.trace_file;
}

}  // namespace vynhost
