/*
 * Finds the settings file the send policy would read and tests that it can be opened, so that a
 * failure carries the path and the reason. SettingsFilePath picks the name and RequireSettingsFile
 * checks that one file; both take the names from the host's variables, where an empty value counts
 * as unset.
 */
#include "tools/vynhost/settings_file_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "vynhost/regular_file.h"

namespace vynhost {
namespace {

// The file name the variable `variable` of `config` gives, or `fallback`.
std::string NameOf(const refhost::HostConfig& config, const char* variable, const char* fallback) {
  auto it = config.variables.find(variable);
  return it != config.variables.end() && !it->second.empty() ? it->second : fallback;
}

std::string PackedPath(const refhost::HostConfig& config) {
  return config.data_folder + "/" + NameOf(config, "VynHlpPackedFileName", "vyn_helper.xms");
}

std::string PlainPath(const refhost::HostConfig& config) {
  return config.data_folder + "/" + NameOf(config, "VynHlpFileName", "vyn_helper.xml");
}

// Whether something is at `path`.
bool Exists(const std::string& path) {
  // The link itself is looked at, not its target, so a dangling link counts as present and a
  // packed name of that kind is still chosen over the plain one.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string SettingsFilePath(const refhost::HostConfig& config) {
  std::string packed = PackedPath(config);
  return Exists(packed) ? packed : PlainPath(config);
}

void RequireSettingsFile(const refhost::HostConfig& config) {
  std::string path = SettingsFilePath(config);
  // The plain path comes back only when the packed file is absent, so a missing file here means
  // both are, and the message can name the two.
  if (!Exists(path)) {
    throw std::runtime_error("no settings file of the send policy in " + config.data_folder +
                             ": neither " + PackedPath(config) + " nor " + path +
                             " exists (the send policy reads which statistics it lets through "
                             "from one of them)");
  }
  // Comes before the open, which on a named pipe could wait for a writer.
  RequireRegularFile(path, "the settings file ");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read the settings file " + path + ": " + std::strerror(errno));
  }
}

}  // namespace vynhost
