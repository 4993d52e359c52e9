/*
 * Queries the file's status once and throws unless it is a regular file. Any error from that
 * query, such as a directory that denies access, is reported as "no such file".
 */
#include "vynhost/regular_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vynhost {

void RequireRegularFile(const std::string& path, const std::string& what) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    throw std::runtime_error("cannot read " + what + path + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("cannot read " + what + path + ": not a regular file");
  }
}

}  // namespace vynhost
