/*
 * Creates and removes scratch folders with mkdtemp and std::filesystem.
 */
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tools/vynhost/scratch_folder.h"

namespace vynhost {

std::string MakeScratchFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  return pattern;
}

ScratchFolder::~ScratchFolder() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vynhost
