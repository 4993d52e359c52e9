// A folder created for one test and removed with everything in it: every test, test host and
// benchmark that needs files takes its folder from here.
//
//   vyn_test::TempDir dir;
//   platform::OpenFile(dir.Path("a.bin"), ...);
//
// The folder is new and empty, under the system's temporary folder; when it cannot be made the
// constructor raises std::system_error, so that nothing writes to a path that is not there.
#ifndef TESTS_SUPPORT_COMMON_TEMP_DIR_H_
#define TESTS_SUPPORT_COMMON_TEMP_DIR_H_

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ozo/text.h"

namespace vyn_test {

class TempDir {
 public:
  // Creates the folder; raises std::system_error when it cannot.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyn_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  // Removes the folder with everything in it.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's narrow (UTF-8) path.
  const std::string& path() const { return path_; }
  // The UTF-8 path of `name` inside the folder.
  std::string NarrowPath(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The UTF-16 path of `name` (UTF-8) inside the folder.
  std::u16string Path(std::string_view name) const { return ozo::FromUtf8(NarrowPath(name)); }

 private:
  std::string path_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_TEMP_DIR_H_
