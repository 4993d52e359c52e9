#include "tools/vynhost/data_root_config.h"

#include <filesystem>

namespace vynhost {

std::string AbsoluteFolder(const std::string& folder) {
  std::string path = std::filesystem::absolute(folder).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

refhost::HostConfig DataRootConfig(const std::string& folder) {
  refhost::HostConfig config = refhost::LoadHostConfig();
  config.data_root = AbsoluteFolder(folder);
  config.data_folder = config.data_root;
  return config;
}

}  // namespace vynhost
